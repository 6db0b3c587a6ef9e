// Serves the demo application for development and for the browser tests: the page at /app/kestrow,
// its files below /app/kestrow/, and the client at /app/kestrow-client.js. Loopback only.
//   node client/demo/serve.mjs [port]        (default 47611: build the agent for http://localhost:PORT)
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const demoFolder = dirname(fileURLToPath(import.meta.url));

/** @type {Record<string, [string, string]>} path → file, content type */
const files = {
  '/app/kestrow': [join(demoFolder, 'index.html'), 'text/html; charset=utf-8'],
  '/app/kestrow/app.js': [join(demoFolder, 'app.js'), 'text/javascript; charset=utf-8'],
  '/app/kestrow/demo.css': [join(demoFolder, 'demo.css'), 'text/css; charset=utf-8'],
  '/app/kestrow-client.js': [join(demoFolder, '..', 'kestrow-client.js'), 'text/javascript; charset=utf-8'],
};

/** The page may talk to its own origin and to the agent, and load nothing from elsewhere. */
const contentSecurityPolicy =
  "default-src 'self'; connect-src 'self' http://127.0.0.1:47600 http://localhost:47600; img-src 'self' blob: data:";

/** @returns {import('node:http').Server} */
export function createDemoServer() {
  return createServer(async (request, reply) => {
    const path = new URL(request.url ?? '/', 'http://loopback').pathname;
    const file = files[path];
    if (!file || (request.method !== 'GET' && request.method !== 'HEAD')) {
      reply.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('not found\n');
      return;
    }
    try {
      const content = await readFile(file[0]);
      reply.writeHead(200, {
        'Content-Type': file[1],
        'Content-Length': content.length,
        'Cache-Control': 'no-store',
        'Content-Security-Policy': contentSecurityPolicy,
        'Referrer-Policy': 'no-referrer',
        'X-Content-Type-Options': 'nosniff',
      });
      reply.end(request.method === 'HEAD' ? undefined : content);
    } catch (failure) {
      reply.writeHead(500, { 'Content-Type': 'text/plain; charset=utf-8' }).end(`${failure}\n`);
    }
  });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const port = Number(process.argv[2] ?? 47611);
  createDemoServer().listen(port, '127.0.0.1', () => {
    console.log(`demo at http://localhost:${port}/app/kestrow (the agent must be built for http://localhost:${port})`);
  });
}
