// The API description against the agent it describes: the document must be valid OpenAPI 3.1 with
// schemas that compile as JSON Schema 2020-12, and a session against the real binary must reach every
// route, method, status and content type the document names, each reply matching the document's
// status, Content-Type, headers and body schema, and carrying no header beyond the message's framing
// that its status does not declare.
//   node contract_test.mjs --agent PATH --origin APP_ORIGIN
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { connect } from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parse } from 'yaml';
import { Ajv2020 } from 'ajv/dist/2020.js';
import { Validator } from '@seriousme/openapi-schema-validator';
import { startAgent } from '../../client/tests/agent_fixture.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const documentPath = join(here, '..', 'openapi.yaml');
const documentText = fs.readFileSync(documentPath, 'utf8');
const doc = parse(documentText);

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

// ---- the document's schemas as JSON Schema 2020-12 ---------------------------------------------

const defsId = 'urn:kestrow:openapi';
/** Points the document's component references at the one schema that holds the components. */
function retarget(value) {
  if (Array.isArray(value)) return value.map(retarget);
  if (value === null || typeof value !== 'object') return value;
  const copy = {};
  for (const [key, inner] of Object.entries(value)) {
    copy[key] = key === '$ref' ? inner.replace('#/components/schemas/', `${defsId}#/$defs/`) : retarget(inner);
  }
  return copy;
}
const ajv = new Ajv2020({ strict: true, allowUnionTypes: true, allErrors: true });
ajv.addSchema({ $id: defsId, $defs: retarget(doc.components.schemas) });
const compiled = new Map();
function validatorOf(schema) {
  const key = JSON.stringify(schema);
  if (!compiled.has(key)) compiled.set(key, ajv.compile(retarget(schema)));
  return compiled.get(key);
}

/** Follows a local reference ("#/components/...") to what it names. */
function resolve(value) {
  while (value && value.$ref) {
    value = value.$ref.slice(2).split('/').reduce((node, part) => node[part.replaceAll('~1', '/').replaceAll('~0', '~')], doc);
  }
  return value;
}

const methods = ['get', 'post', 'options'];
// The target `*` cannot be a path of the document, whose paths begin with `/`; the document
// describes it under this extension of its paths instead.
const asteriskKey = 'x-asterisk-form';
const pathItemOf = (path) => doc.paths[path === '*' ? asteriskKey : path];
function* operations() {
  for (const [key, item] of Object.entries(doc.paths)) {
    if (key.startsWith('x-') && key !== asteriskKey) continue;
    const path = key === asteriskKey ? '*' : key;
    for (const method of methods) if (item[method]) yield [path, method, item[method]];
  }
}

/** Every schema the document holds: components, parameters, headers, request and reply bodies. */
function* allSchemas() {
  for (const [name, schema] of Object.entries(doc.components.schemas)) yield [`components/schemas/${name}`, schema];
  for (const [path, method, operation] of operations()) {
    const where = `${method.toUpperCase()} ${path}`;
    for (const parameter of operation.parameters ?? []) yield [`${where} parameter`, resolve(parameter).schema];
    for (const media of Object.values(resolve(operation.requestBody)?.content ?? {})) {
      if (media.schema) yield [`${where} request body`, media.schema];
    }
    for (const [status, response] of Object.entries(operation.responses)) {
      for (const [name, header] of Object.entries(resolve(response).headers ?? {})) {
        yield [`${where} ${status} header ${name}`, resolve(header).schema];
      }
      for (const [type, media] of Object.entries(resolve(response).content ?? {})) {
        if (media.schema) yield [`${where} ${status} ${type}`, media.schema];
      }
    }
  }
}

// ---- raw HTTP over TCP, so that the session can send what no HTTP library would -----------------

/**
 * @typedef {object} Reply
 * @property {number} status
 * @property {Map<string, string>} headers names lower-cased
 * @property {Buffer} body with any chunked coding removed
 */

/** Sends raw request bytes on a new connection and reads the reply until the agent closes it. */
function exchange(raw) {
  return new Promise((done, fail) => {
    const socket = connect(47600, '127.0.0.1');
    const pieces = [];
    let settled = false;
    const finish = () => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      try {
        done(parseReply(Buffer.concat(pieces)));
      } catch (error) {
        fail(error);
      }
    };
    const timer = setTimeout(() => {
      settled = true;
      socket.destroy();
      fail(new Error(`no complete reply within 10 s to ${String(raw).slice(0, 80)}`));
    }, 10_000);
    socket.on('data', (piece) => pieces.push(piece));
    socket.on('end', finish);
    socket.on('close', finish);
    // The agent answers some requests (431, 413) before it has read them whole and closes, which can
    // reset the connection under a write still in progress; what it answered has arrived by then.
    socket.on('error', () => {});
    // The request's own header asks the agent to close after its reply; the session keeps its side
    // open until then, since the agent takes a closed side as a client that has gone.
    socket.write(raw);
  });
}

/** @returns {Reply} */
function parseReply(bytes) {
  const headEnd = bytes.indexOf('\r\n\r\n');
  if (headEnd < 0) throw new Error(`no reply head in ${JSON.stringify(bytes.toString('latin1').slice(0, 200))}`);
  const [statusLine, ...lines] = bytes.subarray(0, headEnd).toString('latin1').split('\r\n');
  const status = Number(/^HTTP\/1\.[01] (\d{3}) /.exec(statusLine)?.[1]);
  const headers = new Map();
  for (const line of lines) {
    const colon = line.indexOf(':');
    const name = line.slice(0, colon).toLowerCase();
    assert.ok(!headers.has(name), `header ${name} sent twice`);
    headers.set(name, line.slice(colon + 1).trim());
  }
  let body = bytes.subarray(headEnd + 4);
  if (headers.get('transfer-encoding') === 'chunked') {
    const pieces = [];
    for (;;) {
      const lineEnd = body.indexOf('\r\n');
      const size = parseInt(body.subarray(0, lineEnd).toString('latin1'), 16);
      if (size === 0) break;
      pieces.push(body.subarray(lineEnd + 2, lineEnd + 2 + size));
      body = body.subarray(lineEnd + 4 + size);
    }
    body = Buffer.concat(pieces);
  } else if (headers.has('content-length')) {
    assert.equal(body.length, Number(headers.get('content-length')), `${statusLine}: body length`);
  }
  return { status, headers, body };
}

let agent;
let token = '';

/**
 * One request as the session sends it. `Connection: close` ends each exchange with the agent's close.
 * @param {string} method
 * @param {string} target
 * @param {{headers?: Record<string, string>, body?: string | Buffer, auth?: boolean, version?: string, host?: string[]}} [how]
 */
function rawRequest(method, target, how = {}) {
  const host = how.host ?? ['127.0.0.1:47600'];
  let head = `${method} ${target} ${how.version ?? 'HTTP/1.1'}\r\n`;
  for (const name of host) head += `Host: ${name}\r\n`;
  if (how.auth) head += `Authorization: Bearer ${token}\r\n`;
  const headers = { ...how.headers };
  if (how.body !== undefined && !Object.keys(headers).some((name) => /^transfer-encoding$/i.test(name))) {
    headers['Content-Length'] = String(Buffer.byteLength(how.body));
  }
  for (const [name, value] of Object.entries(headers)) head += `${name}: ${value}\r\n`;
  head += 'Connection: close\r\n\r\n';
  return how.body === undefined ? head : Buffer.concat([Buffer.from(head, 'latin1'), Buffer.from(how.body)]);
}

// ---- checking replies against the document ---------------------------------------------------

const reached = new Set();
const coverageKey = (path, method, status, type) => `${method.toUpperCase()} ${path} ${status} ${type}`;

/**
 * The statuses and content types the document names, one key each. The catch-all 500 is left out:
 * only a handler that throws gets it, which no request can bring about; the server's own tests make a
 * handler throw and check that reply.
 */
function documentedKeys() {
  const keys = new Set();
  for (const [path, method, operation] of operations()) {
    for (const [status, response] of Object.entries(operation.responses)) {
      if (response.$ref === '#/components/responses/InternalError') continue;
      const content = resolve(response).content;
      for (const type of content ? Object.keys(content) : ['no body']) keys.add(coverageKey(path, method, status, type));
    }
  }
  return keys;
}

// Headers of the message's framing, which a description leaves to HTTP: the body's length or coding,
// the connection's fate, the time. Content-Type is checked against the documented content instead.
const framingHeaders = new Set(['content-type', 'content-length', 'transfer-encoding', 'connection', 'date']);

// The headers that let the web application read a reply. They come all together or not at all.
const crossOriginHeaders = ['access-control-allow-origin', 'vary', 'access-control-allow-headers', 'access-control-allow-methods'];
// The JSON replies that the server writes itself for a route's request, which never pass its gate.
const serversOwnJsonBodies = ['{"error":"host not allowed"}\n', '{"error":"internal error"}\n'];

function headerValue(schema, text) {
  return schema.type === 'integer' && /^\d+$/.test(text) ? Number(text) : text;
}

/**
 * Checks one reply against the document's operation at `path` and `method`, and counts it as reached.
 * @param {string} path @param {string} method @param {Reply} reply @param {string} what
 */
function conforms(path, method, reply, what) {
  const operation = pathItemOf(path)?.[method];
  assert.ok(operation, `${what}: the document has no ${method.toUpperCase()} ${path}`);
  const response = resolve(operation.responses[String(reply.status)]);
  assert.ok(response, `${what}: status ${reply.status} is not documented for ${method.toUpperCase()} ${path}`);

  const declared = new Set(Object.keys(response.headers ?? {}).map((name) => name.toLowerCase()));
  for (const name of reply.headers.keys()) {
    assert.ok(declared.has(name) || framingHeaders.has(name),
      `${what}: the reply carries ${name}, which status ${reply.status} of ${method.toUpperCase()} ${path} does not declare`);
  }
  for (const [name, header] of Object.entries(response.headers ?? {})) {
    const { required, schema } = resolve(header);
    const value = reply.headers.get(name.toLowerCase());
    if (value === undefined) {
      assert.ok(!required, `${what}: the documented header ${name} is missing`);
      continue;
    }
    const check = validatorOf(schema);
    assert.ok(check(headerValue(schema, value)), `${what}: header ${name}: ${value}: ${ajv.errorsText(check.errors)}`);
  }
  const crossOrigin = crossOriginHeaders.filter((name) => reply.headers.has(name));
  assert.ok(crossOrigin.length === 0 || crossOrigin.length === crossOriginHeaders.length,
    `${what}: some cross-origin headers without the others: ${crossOrigin}`);
  // Where the document declares them optional, the status is shared by a route's reply, which
  // carries them, and one the server writes itself, which does not.
  const optional = Object.entries(response.headers ?? {})
    .some(([name, header]) => crossOriginHeaders.includes(name.toLowerCase()) && !resolve(header).required);
  if (optional) {
    const routesOwn = reply.headers.get('content-type') === 'application/json'
      && !serversOwnJsonBodies.includes(reply.body.toString('utf8'));
    assert.equal(crossOrigin.length > 0, routesOwn,
      `${what}: the cross-origin headers belong on a route's own reply and on no reply of the server's`);
  }

  let type = 'no body';
  if (!response.content) {
    assert.equal(reply.body.length, 0, `${what}: status ${reply.status} is documented without a body`);
  } else {
    type = reply.headers.get('content-type');
    const media = response.content[type];
    assert.ok(media, `${what}: Content-Type ${type} is not documented for status ${reply.status} (documented: ${Object.keys(response.content)})`);
    const text = reply.body.toString('utf8');
    let value;
    if (type === 'application/json') {
      assert.ok(text.endsWith('}\n') && !text.slice(0, -1).includes('\n'), `${what}: not one JSON object and a line feed: ${text}`);
      value = JSON.parse(text);
    } else if (type.startsWith('text/plain')) {
      value = text;
    }
    if (media.schema) {
      const check = validatorOf(media.schema);
      assert.ok(check(value), `${what}: body ${text.slice(0, 300)}: ${ajv.errorsText(check.errors)}`);
    }
  }
  reached.add(coverageKey(path, method, reply.status, type));
}

/**
 * Sends a request meant for the operation at `path` and `method` (the target may spell the path
 * otherwise, to reach the router's replies), expects `status`, and checks the reply.
 * @returns {Promise<Reply>}
 */
async function call(path, method, status, raw, what) {
  const reply = await exchange(raw);
  assert.equal(reply.status, status, `${what}: status (body ${reply.body.toString('utf8').slice(0, 200)})`);
  conforms(path, method, reply, what);
  return reply;
}

// ---- the session -----------------------------------------------------------------------------

before(async () => {
  agent = await startAgent(options.agent, (home) => {
    fs.mkdirSync(join(home, 'docs', 'sub'), { recursive: true });
    fs.writeFileSync(join(home, 'docs', 'alpha.txt'), 'alpha <&> text\n');
    fs.writeFileSync(join(home, 'docs', 'empty.txt'), '');
    fs.writeFileSync(join(home, 'docs', 'sub', 'beta.txt'), 'beta\n');
    fs.mkdirSync(join(home, 'empty-folder'));
    fs.writeFileSync(join(home, 'blocker'), 'a file where a folder would be\n');
    fs.symlinkSync('/', join(home, 'root-link'));
  });
  token = agent.token;
});

after(() => agent?.stop());

test('the document is OpenAPI 3.1, with schemas that compile as JSON Schema 2020-12', async () => {
  const validator = new Validator();
  const outcome = await validator.validate(documentText);
  assert.equal(validator.version, '3.1');
  assert.deepEqual(outcome, { valid: true });
  // Strict compilation refuses unknown keywords, which is how a mistyped keyword or a description
  // that YAML split at a comma shows.
  for (const [where, schema] of allSchemas()) {
    assert.doesNotThrow(() => validatorOf(schema), where);
  }
});

test('a session against the agent reaches every documented status, each reply as documented', async () => {
  const home = agent.home;
  const q = encodeURIComponent;
  const json = (value) => JSON.stringify(value);
  const auth = true;

  // What every operation can meet before its route is served, and the preflight of every route.
  for (const [path, method] of operations()) {
    const verb = method.toUpperCase();
    const what = (why) => `${verb} ${path} ${why}`;
    if (path !== '*') {
      const redirect = await call(path, method, 307, rawRequest(verb, `/x/..${path}?probe=1`), what('non-canonical'));
      assert.equal(redirect.headers.get('location'), `${path}?probe=1`);
      await call(path, method, 404, rawRequest(verb, `${path}/`), what('trailing slash'));
    }
    await call(path, method, 400, rawRequest(verb, path, { host: ['127.0.0.1', '127.0.0.1'] }), what('two Host fields'));
    await call(path, method, 403, rawRequest(verb, path, { host: ['rebound.example'], auth }), what('foreign host'));
    await call(path, method, 431, rawRequest(verb, path, { headers: { 'X-Padding': 'x'.repeat(1_100_000) } }), what('oversized head'));
    await call(path, method, 501, rawRequest(verb, path, { headers: { 'Transfer-Encoding': 'gzip, chunked' }, body: '0\r\n\r\n' }), what('unknown coding'));
    if (path === '*') {
      const answer = await call(path, method, 200, rawRequest('OPTIONS', '*'), what('asked of the server'));
      assert.ok(!answer.headers.has('content-type'));
      const refusal = await exchange(rawRequest('GET', '*'));
      assert.equal(refusal.status, 400, 'GET *');
      assert.equal(refusal.body.toString(), '400 Bad Request', 'GET *');
      assert.ok(!refusal.headers.has('access-control-allow-origin'), 'GET *');
    } else if (method === 'options') {
      const plain = await call(path, method, 204, rawRequest('OPTIONS', path), what('preflight'));
      assert.ok(!plain.headers.has('access-control-allow-private-network'));
      const pna = await call(path, method, 204,
        rawRequest('OPTIONS', path, { headers: { 'Access-Control-Request-Private-Network': 'true' } }), what('private-network preflight'));
      assert.equal(pna.headers.get('access-control-allow-private-network'), 'true');
    } else if (path !== '/ping' && path !== '/pair') {
      await call(path, method, 401, rawRequest(verb, path), what('without a token'));
    }
  }

  // The service routes.
  const ping = await call('/ping', 'get', 200, rawRequest('GET', '/ping'), 'ping');
  assert.equal(JSON.parse(ping.body.toString()).version, doc.info.version, 'the document\'s version is the agent\'s');
  const pair = await call('/pair', 'get', 200, rawRequest('GET', '/pair', { headers: { Origin: options.origin } }), 'pair');
  assert.equal(JSON.parse(pair.body.toString()).token, token);
  await call('/pair', 'get', 403, rawRequest('GET', '/pair', { headers: { Origin: 'https://elsewhere.example' } }), 'pair, foreign origin');
  await call('/pair', 'get', 403, rawRequest('GET', '/pair'), 'pair, no origin');

  // Reading routes: their successes, their own refusals, both ways of sending the token.
  const get = (path, target, status, what, how = { auth }) => call(path, 'get', status, rawRequest('GET', target, how), what);
  await get('/drives', '/drives', 200, 'drives');
  await get('/drives', `/drives?token=${token}`, 200, 'drives, token in the query', {});
  await get('/drives', '/drives', 401, 'drives, wrong token', { headers: { Authorization: `Bearer ${'0'.repeat(32)}` } });
  const listing = await get('/list', `/list?path=${q(`${home}/docs`)}`, 200, 'list');
  assert.deepEqual(JSON.parse(listing.body.toString()).entries.map((entry) => entry.name), ['sub', 'alpha.txt', 'empty.txt']);
  const empty = await get('/list', `/list?path=${q(`${home}/empty-folder`)}`, 200, 'list, empty folder');
  assert.equal(JSON.parse(empty.body.toString()).entries, null);
  await get('/list', '/list', 400, 'list, no path');
  await get('/list', `/list?path=${q(`${home}/missing`)}`, 400, 'list, missing folder');
  const content = await get('/read', `/read?path=${q(`${home}/docs/alpha.txt`)}`, 200, 'read');
  assert.equal(content.body.toString(), 'alpha <&> text\n');
  await get('/read', `/read?path=${q(`${home}/docs/empty.txt`)}`, 200, 'read, empty file');
  await get('/read', '/read?path=', 400, 'read, empty path');
  await get('/read', `/read?path=${q(`${home}/missing`)}`, 400, 'read, missing file');
  await get('/hash', `/hash?path=${q(`${home}/docs/alpha.txt`)}`, 200, 'hash');
  await get('/hash', `/hash?path=${q(`${home}/docs`)}`, 500, 'hash of a folder');
  await get('/hash', '/hash', 400, 'hash, no path');
  const scan = await get('/scan', `/scan?path=${q(`${home}/docs`)}&limit=2`, 200, 'scan, limited');
  assert.equal(JSON.parse(scan.body.toString()).truncated, true);
  const nothing = await get('/scan', `/scan?path=${q(`${home}/missing`)}`, 200, 'scan of a missing root');
  assert.equal(JSON.parse(nothing.body.toString()).files, null);
  await get('/scan', '/scan', 400, 'scan, no path');
  await get('/search', `/search?path=${q(home)}&q=+TXT+&skipsys=0`, 200, 'search');
  await get('/search', `/search?path=${q(home)}&q=no-such-name`, 200, 'search without matches');
  await get('/search', `/search?path=${q(home)}&q=+`, 400, 'search, blank q');
  await get('/dirsize', `/dirsize?path=${q(home)}`, 200, 'dirsize');
  await get('/dirsize', '/dirsize', 400, 'dirsize, no path');

  // Changing routes.
  const post = (path, target, status, what, how) => call(path, 'post', status, rawRequest('POST', target, { auth, ...how }), what);
  const tooLarge = json({ path: 'x'.repeat(1 << 20) });
  const written = await post('/write', `/write?path=${q(`${home}/new/deep/w.txt`)}`, 200, 'write', { body: 'written\n' });
  assert.equal(JSON.parse(written.body.toString()).size, 8);
  await post('/write', '/write', 400, 'write, no path', { body: 'x' });
  await post('/write', `/write?path=${q(`${home}/broken.txt`)}`, 400, 'write, broken chunked body',
    { headers: { 'Transfer-Encoding': 'chunked' }, body: 'zz\r\nxx\r\n0\r\n\r\n' });
  await post('/write', `/write?path=${q(`${home}/docs`)}`, 500, 'write onto a folder', { body: 'x' });
  await post('/write', `/write?path=${q(`${home}/blocker/w.txt`)}`, 500, 'write below a file', { body: 'x' });
  await post('/mkdir', '/mkdir', 200, 'mkdir', { body: json({ path: `${home}/made/deeper` }) });
  await post('/mkdir', '/mkdir', 200, 'mkdir, key in capitals', { body: json({ PATH: `${home}/made2` }) });
  await post('/mkdir', '/mkdir', 400, 'mkdir, no path', { body: json({}) });
  await post('/mkdir', '/mkdir', 400, 'mkdir, not JSON', { body: 'path=/tmp/x' });
  await post('/mkdir', '/mkdir', 413, 'mkdir, body over 1 MiB', { body: tooLarge });
  // The limit counts the body up to the end of its first value, white space before it included;
  // what follows the value does not count. (Both bodies stop a few KiB past 1 MiB: the agent closes
  // without reading the rest, and a client still writing a large rest could lose the reply.)
  const spaces = (count) => ' '.repeat(count);
  await post('/mkdir', '/mkdir', 413, 'mkdir, 1 MiB of white space before a short object',
    { body: spaces(1 << 20) + json({ path: `${home}/padded-before` }) });
  const endingAtTheLimit = json({ path: `${home}/padded-after` });
  await post('/mkdir', '/mkdir', 200, 'mkdir, a value ending at 1 MiB with white space after it',
    { body: spaces((1 << 20) - Buffer.byteLength(endingAtTheLimit)) + endingAtTheLimit + spaces(4096) });
  await post('/mkdir', '/mkdir', 500, 'mkdir below a file', { body: json({ path: `${home}/blocker/sub` }) });
  await post('/move', '/move', 200, 'move', { body: json({ from: `${home}/new/deep/w.txt`, to: `${home}/moved/w.txt` }) });
  await post('/move', '/move', 400, 'move without to', { body: json({ from: `${home}/docs` }) });
  await post('/move', '/move', 413, 'move, body over 1 MiB', { body: tooLarge });
  await post('/move', '/move', 500, 'move onto a folder', { body: json({ from: `${home}/docs/sub`, to: `${home}/empty-folder` }) });
  await post('/delete', '/delete', 200, 'delete', { body: json({ path: `${home}/moved/w.txt` }) });
  await post('/delete', '/delete', 400, 'delete, no path', { body: 'null' });
  await post('/delete', '/delete', 400, 'delete of a folder', { body: json({ path: `${home}/docs` }) });
  await post('/delete', '/delete', 413, 'delete, body over 1 MiB', { body: tooLarge });
  // The process file system refuses every removal, whoever asks: a failure that needs no set-up.
  await post('/delete', '/delete', 500, 'delete that the system refuses', { body: json({ path: '/proc/self/status' }) });
  await post('/rmdir', '/rmdir', 200, 'rmdir', { body: json({ path: `${home}/made` }) });
  await post('/rmdir', '/rmdir', 400, 'rmdir of the root', { body: json({ path: '//' }) });
  const rootRefusal = await post('/rmdir', '/rmdir', 400, 'rmdir of a link to the root', { body: json({ path: `${home}/root-link` }) });
  assert.equal(rootRefusal.body.toString(), '{"error":"refusing to delete a drive root"}\n');
  await post('/rmdir', '/rmdir', 413, 'rmdir, body over 1 MiB', { body: tooLarge });
  await post('/rmdir', '/rmdir', 500, 'rmdir that the system refuses', { body: json({ path: '/proc/self/fdinfo' }) });
  assert.deepEqual(fs.readdirSync(home).sort(), ['.config', 'blocker', 'docs', 'empty-folder', 'made2', 'moved', 'new', 'padded-after', 'root-link']);

  // Last, since it ends the agent.
  await post('/quit', '/quit', 200, 'quit', {});
  assert.equal(await agent.exitCode(5000), 0);

  const missing = [...documentedKeys()].filter((key) => !reached.has(key));
  assert.deepEqual(missing, [], 'documented replies the session never reached');
});
