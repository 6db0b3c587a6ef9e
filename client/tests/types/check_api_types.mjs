// Generates TypeScript types from the API description with openapi-typescript, then type-checks
// api_types.ts, which holds the client's result types against them.
//   node check_api_types.mjs SCRATCH_FOLDER
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import openapiTS, { astToString } from 'openapi-typescript';

const here = dirname(fileURLToPath(import.meta.url));
const scratch = resolve(process.argv[2] ?? join(here, 'generated'));
fs.mkdirSync(scratch, { recursive: true });

const description = pathToFileURL(join(here, '..', '..', '..', 'api', 'openapi.yaml'));
fs.writeFileSync(join(scratch, 'openapi.d.ts'), astToString(await openapiTS(description)));
fs.writeFileSync(join(scratch, 'tsconfig.json'), JSON.stringify({
  compilerOptions: {
    allowJs: true,
    checkJs: true,
    noEmit: true,
    strict: true,
    target: 'es2022',
    module: 'es2022',
    moduleResolution: 'bundler',
    lib: ['es2022', 'dom', 'dom.iterable'],
    types: [],
    paths: { 'kestrow-openapi': [join(scratch, 'openapi.d.ts')] },
  },
  files: [join(here, 'api_types.ts')],
}, null, 2));
const tsc = join(here, '..', 'node_modules', 'typescript', 'bin', 'tsc');
try {
  execFileSync(process.execPath, [tsc, '-p', join(scratch, 'tsconfig.json')], { stdio: 'inherit' });
} catch {
  console.error('the client\'s result types and the API description disagree (above)');
  process.exit(1);
}
console.log('client result types agree with the API description');
