// The client as an npm package: packed from client/ (which writes the type declarations from the
// JSDoc and copies the API description in), its file list checked, installed from the tarball into a
// scratch project without the network, imported in node, and a TypeScript consumer type-checked
// against it.
//   node package_test.mjs SCRATCH_FOLDER
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const clientFolder = resolve(here, '..', '..');
const description = resolve(clientFolder, '..', 'api', 'openapi.yaml');
const tsc = resolve(here, '..', 'node_modules', 'typescript', 'bin', 'tsc');
const scratch = resolve(process.argv[2] ?? join(here, 'scratch'));
const consumer = join(scratch, 'consumer');
// Any registry request fails at once: the package has no dependencies and must install without one.
const offline = ['--offline', '--registry=http://127.0.0.1:9/', '--no-audit', '--no-fund', '--loglevel=error'];

/** @param {string[]} args @param {string} cwd */
const npm = (args, cwd) => execFileSync('npm', [...args, ...offline], { cwd, encoding: 'utf8' });

let tarball = '';

before(() => {
  fs.rmSync(scratch, { recursive: true, force: true });
  fs.mkdirSync(consumer, { recursive: true });
  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', scratch], clientFolder));
  tarball = join(scratch, packed.filename);
});

test('the tarball holds the module, its declarations, the API description, the manifest and the README', () => {
  const listing = execFileSync('tar', ['-tzf', tarball], { encoding: 'utf8' }).trim().split('\n').sort();
  assert.deepEqual(listing, [
    'package/README.md',
    'package/kestrow-client.js',
    'package/openapi.yaml',
    'package/package.json',
    'package/types/kestrow-client.d.ts',
  ]);
  // Packing leaves nothing generated behind in the source folder.
  assert.ok(!fs.existsSync(join(clientFolder, 'types')) && !fs.existsSync(join(clientFolder, 'openapi.yaml')));
});

test('it installs without the network and imports in node', () => {
  fs.writeFileSync(join(consumer, 'package.json'), JSON.stringify({ name: 'consumer', private: true, type: 'module' }));
  npm(['install', tarball], consumer);
  const script = `
    import { KestrowClient, KestrowError, AGENT_URL } from 'qtb-kestrow-agent-client';
    import { readFileSync } from 'node:fs';
    const client = new KestrowClient({ storage: null, token: 'x'.repeat(32) });
    const error = new KestrowError('token', 'refused', 401);
    const manifest = JSON.parse(readFileSync(new URL(import.meta.resolve('qtb-kestrow-agent-client/package.json'))));
    console.log(JSON.stringify({
      baseUrl: client.baseUrl, token: client.token, kind: error.kind, isError: error instanceof Error,
      agent: AGENT_URL, version: manifest.version,
      description: import.meta.resolve('qtb-kestrow-agent-client/openapi.yaml'),
    }));`;
  const seen = JSON.parse(execFileSync(process.execPath, ['--input-type=module', '-e', script], { cwd: consumer, encoding: 'utf8' }));
  const { description: shipped, ...rest } = seen;
  // The package carries the API description as it is, and the description's version, which is the
  // agent's (the contract test holds it against /ping), is the package's.
  const text = fs.readFileSync(description, 'utf8');
  assert.equal(fs.readFileSync(fileURLToPath(shipped), 'utf8'), text);
  const documentVersion = /^info:\n(?: .*\n)*? {2}version: (.+)\n/m.exec(text)?.[1];
  assert.deepEqual(rest, {
    baseUrl: 'http://127.0.0.1:47600', token: 'x'.repeat(32), kind: 'token', isError: true,
    agent: 'http://127.0.0.1:47600', version: documentVersion,
  });
});

test('a TypeScript consumer type-checks against the installed declarations', () => {
  fs.writeFileSync(join(consumer, 'consumer.ts'), `
import { KestrowClient, KestrowError, type Entry, type ErrorKind, type ListReply } from 'qtb-kestrow-agent-client';

const agent = new KestrowClient({ storage: null });
export async function names(folder: string): Promise<string[]> {
  const reply: ListReply = await agent.list(folder, { signal: AbortSignal.timeout(5000) });
  const entries: Entry[] = reply.entries ?? [];
  return entries.filter((entry) => !entry.is_dir).map((entry) => entry.name);
}
export async function upload(file: Blob): Promise<number> {
  const { size } = await agent.write('/tmp/up.bin', file, { onProgress: ({ loaded, total }) => void [loaded, total] });
  return size;
}
export function kindOf(error: unknown): ErrorKind | null {
  return error instanceof KestrowError ? error.kind : null;
}
// @ts-expect-error list needs the folder's path
void agent.list();
// @ts-expect-error a listing's entries may be null
export const first = async (): Promise<Entry> => (await agent.list('/')).entries[0];
`);
  fs.writeFileSync(join(consumer, 'tsconfig.json'), JSON.stringify({
    compilerOptions: {
      strict: true, noEmit: true, target: 'es2022', module: 'nodenext', moduleResolution: 'nodenext',
      lib: ['es2022', 'dom'], types: [], skipLibCheck: false,
    },
    files: ['consumer.ts'],
  }));
  execFileSync(process.execPath, [tsc, '-p', join(consumer, 'tsconfig.json')], { cwd: consumer, stdio: 'inherit' });
});
