// Browser tests: the agent built for the demo's origin runs with a private HOME and a recording
// xdg-open; the demo is served at that origin and a foreign page at another; a real browser opens
// the pairing URL the agent handed to xdg-open and works through the page and the client.
//   node browser_test.mjs --agent PATH [--browser chromium|firefox] [--suite main|long-preflight]
//                         [--artifacts DIR]
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import fs from 'node:fs';
import { readFile } from 'node:fs/promises';
import { startAgent, agentRequest, processThreads, sleep, configFolderOf } from './agent_fixture.mjs';
import { launchBrowser } from './browsers.mjs';
import { createDemoServer } from '../demo/serve.mjs';

const options = parseArguments(process.argv.slice(2));
const browserName = options.browser ?? 'chromium';
const suite = options.suite ?? 'main';
const artifacts = options.artifacts ?? join(dirname(fileURLToPath(import.meta.url)), 'artifacts');

const appOrigin = 'http://localhost:47611';
const foreignOrigin = 'http://127.0.0.1:47612';
const tokenKey = 'qtb-kestrow-agent-token';

/** @param {string[]} words */
function parseArguments(words) {
  /** @type {Record<string, string>} */
  const parsed = {};
  for (let i = 0; i + 1 < words.length; i += 2) parsed[words[i].replace(/^--/, '')] = words[i + 1];
  if (!parsed.agent) throw new Error('--agent PATH is required');
  return parsed;
}

/** @param {import('node:http').Server} server @param {number} port */
function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

/** Bytes a second that the slow upload sink takes in. */
const slowSinkRate = 16 * 1024 * 1024;

/**
 * A page at another origin: a blank page, the client module for it to use, and at /write an upload
 * sink that takes the body in at `slowSinkRate`, so that an upload through it lasts many progress ticks
 * whatever the kernel buffers.
 */
function createForeignServer() {
  const clientFile = join(dirname(fileURLToPath(import.meta.url)), '..', 'kestrow-client.js');
  return createServer(async (request, reply) => {
    if (request.method === 'POST' && request.url?.startsWith('/write?')) {
      const started = Date.now();
      let received = 0;
      request.on('data', (piece) => {
        received += piece.length;
        const due = started + (received / slowSinkRate) * 1000 - Date.now();
        if (due > 0) {
          request.pause();
          setTimeout(() => request.resume(), due);
        }
      });
      request.on('end', () => {
        reply.writeHead(200, { 'Content-Type': 'application/json' }).end(`${JSON.stringify({ ok: true, size: received })}\n`);
      });
    } else if (request.url === '/kestrow-client.js') {
      reply.writeHead(200, { 'Content-Type': 'text/javascript' }).end(await readFile(clientFile));
    } else {
      reply.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html><title>elsewhere</title>');
    }
  });
}

/** Files the agent will list, in its HOME. */
function makeFixture(home) {
  const files = {
    'Documents/report.PDF': 'quarterly figures\n',
    'Documents/pdf-notes.txt': 'notes on the format\n',
    'Documents/letter.txt': 'Dear reader,\n',
    'Documents/Archive/2019.txt': 'old\n',
    'Photos/beach.jpg': Buffer.alloc(48_213, 7),
    'Photos/forest.jpg': Buffer.alloc(301_004, 9),
    'readme.md': '# home\n',
    'budget.ods': Buffer.alloc(21_517, 1),
  };
  for (const [path, content] of Object.entries(files)) {
    fs.mkdirSync(dirname(join(home, path)), { recursive: true });
    fs.writeFileSync(join(home, path), content);
  }
  fs.mkdirSync(join(home, 'work-area'));
  // A tree whose scan runs long enough to be aborted on its way, and visits more files than a walk
  // passes between two looks at its client.
  for (let folder = 0; folder < 8; folder += 1) {
    const path = join(home, 'Large', `part-${folder}`);
    fs.mkdirSync(path, { recursive: true });
    for (let file = 0; file < 1000; file += 1) fs.writeFileSync(join(path, `file-${file}.dat`), '');
  }
}

/** @type {Awaited<ReturnType<typeof startAgent>>} */
let agent;
/** @type {Awaited<ReturnType<typeof launchBrowser>>} */
let browser;
/** @type {import('node:http').Server[]} */
const servers = [];
/** @type {Awaited<ReturnType<Awaited<ReturnType<typeof launchBrowser>>['newPage']>>} */
let demo;
/** What the page showed right after it paired, for the test of pairing. */
let pairedState;

before(async () => {
  fs.mkdirSync(artifacts, { recursive: true });
  servers.push(await listen(createDemoServer(), 47611));
  servers.push(await listen(createForeignServer(), 47612));
  agent = await startAgent(options.agent, makeFixture);
  browser = await launchBrowser(browserName);
  demo = await browser.newPage();
  // Every test starts from a paired page, whichever runs first.
  pairedState = { ...(await pairDemo()), token: agent.token };
});

after(async () => {
  await browser?.close();
  await agent?.stop();
  for (const server of servers) server.close();
});

/**
 * Gives the page `countUploadProgressEvents()`: from then on every XMLHttpRequest upload's progress
 * events are counted as the browser fires them, beside whatever listener the client set, until the
 * returned `stop()`, which gives the count.
 * @param {Awaited<ReturnType<Awaited<ReturnType<typeof launchBrowser>>['newPage']>>} page
 */
async function installUploadCounter(page) {
  await page.evaluate(() => {
    /** @type {any} */ (window).countUploadProgressEvents = () => {
      const send = XMLHttpRequest.prototype.send;
      let count = 0;
      XMLHttpRequest.prototype.send = function (body) {
        this.upload.addEventListener('progress', () => (count += 1));
        return send.call(this, body);
      };
      return {
        stop() {
          XMLHttpRequest.prototype.send = send;
          return count;
        },
      };
    };
  });
}

/**
 * Progress as the client promises it: never going back, the total known throughout, and the last
 * event reporting the whole.
 * @param {string} name @param {number[][]} events [loaded, total] pairs @param {number} size
 */
function assertProgress(name, events, size) {
  assert.ok(events.length >= 1, `${name}: no progress event`);
  assert.ok(events.every(([loaded], i) => i === 0 || loaded >= events[i - 1][0]), `${name} never goes back`);
  assert.ok(events.every(([, total]) => total === size), `${name} knows the total`);
  assert.deepEqual(events.at(-1), [size, size], `${name} ends at the whole`);
}

/**
 * Opens the address the agent handed to the system's opener, a private local page that forwards to
 * the pairing URL, waits for the application to list the home folder, and gives what the page then
 * shows.
 */
async function pairDemo() {
  const opened = await agent.openedAddress();
  // The opener's argument, which every account can read, names the page and never holds the token.
  const page = join(configFolderOf(agent.home), 'qtb-kestrow-agent', 'pair.html');
  assert.equal(opened, pathToFileURL(page).href);
  assert.ok(fs.readFileSync(page, 'utf8').includes(`${appOrigin}/app/kestrow#qtb-agent=${agent.token}`));
  // A page already at the application would only change its fragment, and not read it again.
  await demo.goto('about:blank');
  try {
    await demo.goto(opened);
  } catch (error) {
    // The page forwards before the driver sees its own navigation end, which some drivers report.
    if (!/interrupted|abort/i.test(String(error))) throw error;
  }
  await demo.waitFor(() => document.querySelector('#status')?.classList.contains('paired'));
  await demo.waitFor(() => document.querySelectorAll('#listing tbody tr').length > 0);
  return demo.evaluate((key) => ({
    hash: location.hash,
    href: location.href,
    kept: sessionStorage.getItem(key),
    localStorageItems: localStorage.length,
    cookie: document.cookie,
    rows: [...document.querySelectorAll('#listing tbody tr')].map((row) => row.querySelector('.name')?.textContent),
  }), tokenKey);
}

if (suite === 'main') {
  test('the page pairs from the URL fragment and removes the fragment', async () => {
    const state = pairedState;
    assert.equal(state.hash, '');
    assert.equal(state.href, `${appOrigin}/app/kestrow`);
    assert.equal(state.kept, state.token);
    assert.equal(state.localStorageItems, 0);
    assert.equal(state.cookie, '');
    // Folders first, then files, each by name.
    const configTop = relative(agent.home, configFolderOf(agent.home)).split('/')[0];  // .config, or Library on macOS
    assert.deepEqual(state.rows, [...[configTop, 'Documents', 'Large', 'Photos', 'work-area'].sort(), 'budget.ods', 'readme.md']);
  });

  test('the demo lists a folder (screenshot)', async () => {
    await demo.click('#drives button:last-child');
    await demo.waitFor(() => !!document.querySelector('#listing tr[data-path$="/Photos"]'));
    await demo.click('#listing tr[data-path$="/Photos"] .name button');
    await demo.waitFor(() => document.querySelector('#breadcrumb')?.textContent?.endsWith('Photos'));
    await demo.click('#up');
    await demo.waitFor(() => !document.querySelector('#breadcrumb')?.textContent?.endsWith('Photos'));
    await demo.click('#listing tr[data-path$="/Documents"] .name button');
    await demo.waitFor(() => document.querySelectorAll('#listing tbody tr').length === 4);
    const hiddenShown = await demo.evaluate(() =>
      [...document.querySelectorAll('[hidden]')].filter((node) => getComputedStyle(node).display !== 'none').map((node) => node.id));
    assert.deepEqual(hiddenShown, [], 'no hidden part of the page is drawn');
    const shot = join(artifacts, browserName === 'chromium' ? 'demo.png' : `demo-${browserName}.png`);
    await demo.screenshot(shot);
    assert.ok(fs.statSync(shot).size > 10_000);
  });

  test('every route through the client', async () => {
    const home = agent.home;
    const expectedDigest = createHash('sha256').update('Dear reader,\n').digest('hex');
    const results = await demo.evaluate(async (home) => {
      const { KestrowClient } = await import('/app/kestrow-client.js');
      const client = new KestrowClient();
      /** @param {() => Promise<any>} call */
      const failure = async (call) => {
        try {
          await call();
          return null;
        } catch (error) {
          return { name: error.name, kind: error.kind, status: error.status, agentError: error.agentError };
        }
      };
      const area = `${home}/work-area`;
      return {
        ping: await client.ping(),
        pair: await client.pair(),
        drives: await client.drives(),
        list: await client.list(`${home}/Documents`),
        emptyList: await client.list(area),
        read: await (await client.read(`${home}/Documents/letter.txt`)).text(),
        hash: await client.hash(`${home}/Documents/letter.txt`),
        scan: await client.scan(`${home}/Documents`),
        scanLimited: await client.scan(`${home}/Documents`, { limit: 1 }),
        search: await client.search(home, ' PDF '),
        dirsize: await client.dirsize(`${home}/Photos`),
        write: await client.write(`${area}/deep/new.txt`, new Blob(['written by the browser'])),
        mkdir: await client.mkdir(`${area}/made`),
        move: await client.move(`${area}/deep/new.txt`, `${area}/made/moved.txt`),
        afterMove: await client.list(`${area}/made`),
        delete: await client.delete(`${area}/made/moved.txt`),
        rmdir: await client.rmdir(`${area}/deep`),
        missingFolder: await failure(() => client.list(`${home}/no-such-folder`)),
        deleteFolder: await failure(() => client.delete(`${area}/made`)),
      };
    }, home);

    assert.deepEqual(Object.keys(results.ping).sort(), ['app', 'arch', 'os', 'paired', 'version']);
    assert.equal(results.ping.app, 'qtb-kestrow-agent');
    assert.equal(results.ping.paired, true);
    assert.equal(results.pair.token, agent.token);
    assert.deepEqual(results.drives.drives.at(-1), { name: 'Home', path: home, is_dir: true, size: 0, mod_time: 0 });
    assert.deepEqual(results.drives.drives[0], { name: '/', path: '/', is_dir: true, size: 0, mod_time: 0 });
    assert.equal(results.list.path, `${home}/Documents`);
    assert.deepEqual(results.list.entries.map((e) => [e.name, e.is_dir]),
      [['Archive', true], ['letter.txt', false], ['pdf-notes.txt', false], ['report.PDF', false]]);
    assert.equal(results.list.entries[1].size, 13);
    assert.equal(results.emptyList.entries, null);
    assert.equal(results.read, 'Dear reader,\n');
    assert.deepEqual(results.hash, { path: `${home}/Documents/letter.txt`, sha256: expectedDigest });
    assert.equal(results.scan.count, 4);
    assert.deepEqual(results.scan.files.map((f) => f.name), ['2019.txt', 'letter.txt', 'pdf-notes.txt', 'report.PDF']);
    assert.deepEqual([results.scanLimited.count, results.scanLimited.truncated], [1, true]);
    assert.deepEqual(results.search.files.map((f) => f.name).sort(), ['pdf-notes.txt', 'report.PDF']);
    assert.equal(results.search.matches, 2);
    assert.deepEqual(
      [results.dirsize.files, results.dirsize.dirs, results.dirsize.size, results.dirsize.truncated],
      [2, 1, 48_213 + 301_004, false],
    );
    assert.deepEqual(results.write, { ok: true, size: 22 });
    for (const key of ['mkdir', 'move', 'delete', 'rmdir']) assert.deepEqual(results[key], { ok: true }, key);
    assert.deepEqual(results.afterMove.entries.map((e) => e.name), ['moved.txt']);
    assert.deepEqual(results.missingFolder, { name: 'KestrowError', kind: 'failed', status: 400,
      agentError: results.missingFolder.agentError });
    assert.match(results.missingFolder.agentError, /^cannot read folder: /);
    assert.deepEqual(results.deleteFolder,
      { name: 'KestrowError', kind: 'failed', status: 400, agentError: 'refusing to delete a directory' });
    assert.deepEqual(fs.readdirSync(join(home, 'work-area')), ['made']);
    assert.deepEqual(fs.readdirSync(join(home, 'work-area', 'made')), []);
  });

  test('the demo changes files through its buttons, each after a confirmation', async () => {
    const area = join(agent.home, 'work-area');
    await demo.click('#drives button:last-child');
    await demo.waitFor(() => !!document.querySelector('#listing tr[data-path$="/work-area"]'));
    await demo.click('#listing tr[data-path$="/work-area"] .name button');
    await demo.waitFor(() => document.querySelector('#breadcrumb')?.textContent?.endsWith('work-area'));

    demo.answerDialogs(['ui-folder', true]);
    await demo.click('#new-folder');
    await demo.waitFor(() => !!document.querySelector('#listing tr[data-path$="/ui-folder"]'));
    assert.ok(fs.statSync(join(area, 'ui-folder')).isDirectory());

    const upload = join(agent.scratch, 'picked.txt');
    fs.writeFileSync(upload, 'picked in the file dialog\n');
    await demo.setInputFile('#upload-input', upload);
    await demo.waitFor(() => !!document.querySelector('#listing tr[data-path$="/picked.txt"]'));
    assert.equal(fs.readFileSync(join(area, 'picked.txt'), 'utf8'), 'picked in the file dialog\n');

    demo.answerDialogs(['renamed.txt', true]);
    await demo.click('#listing tr[data-path$="/picked.txt"] .actions button:nth-child(2)');
    await demo.waitFor(() => !!document.querySelector('#listing tr[data-path$="/renamed.txt"]'));

    demo.answerDialogs([false]);
    await demo.click('#listing tr[data-path$="/renamed.txt"] .actions button:nth-child(3)');
    await sleep(200);
    assert.ok(fs.existsSync(join(area, 'renamed.txt')), 'a refused confirmation changes nothing');
    demo.answerDialogs([true]);
    await demo.click('#listing tr[data-path$="/renamed.txt"] .actions button:nth-child(3)');
    await demo.waitFor(() => !document.querySelector('#listing tr[data-path$="/renamed.txt"]'));
    assert.ok(!fs.existsSync(join(area, 'renamed.txt')));

    fs.writeFileSync(join(area, 'ui-folder', 'inside.txt'), 'x');
    demo.answerDialogs([true]);
    await demo.click('#listing tr[data-path$="/ui-folder"] .actions button:nth-child(2)');
    await demo.waitFor(() => !document.querySelector('#listing tr[data-path$="/ui-folder"]'));
    assert.ok(!fs.existsSync(join(area, 'ui-folder')));
  });

  test('a 50 MiB upload reports progress and arrives whole; the download too', async () => {
    const size = 50 * 1024 * 1024;
    const target = join(agent.home, 'work-area', 'big.bin');
    await installUploadCounter(demo);
    const outcome = await demo.evaluate(async ({ target, size }) => {
      const { KestrowClient } = await import('/app/kestrow-client.js');
      const client = new KestrowClient();
      const bytes = new Uint8Array(size);
      let state = 0x2545f491;
      for (let i = 0; i < size; i += 4) {
        state ^= state << 13;
        state ^= state >>> 17;
        state ^= state << 5;
        bytes[i] = state;
        bytes[i + 1] = state >>> 8;
        bytes[i + 2] = state >>> 16;
        bytes[i + 3] = state >>> 24;
      }
      const hex = (/** @type {ArrayBuffer} */ digest) =>
        [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
      const sent = hex(await crypto.subtle.digest('SHA-256', bytes));

      const uploads = [];
      const fired = /** @type {any} */ (window).countUploadProgressEvents();
      const written = await client.write(target, new Blob([bytes]), {
        onProgress: (p) => uploads.push([p.loaded, p.total]),
      });
      const browserEvents = fired.stop();
      const agentDigest = await client.hash(target);

      const downloads = [];
      const response = await client.read(target, { onProgress: (p) => downloads.push([p.loaded, p.total]) });
      const received = hex(await crypto.subtle.digest('SHA-256', await response.arrayBuffer()));

      // An upload cancelled once under way rejects as aborted, and the agent goes on serving.
      const controller = new AbortController();
      let cancelled = null;
      try {
        await client.write(`${target}.cancelled`, new Blob([bytes]), {
          signal: controller.signal,
          onProgress: () => controller.abort(),
        });
      } catch (error) {
        cancelled = error.kind;
      }
      const pingAfterCancel = (await client.ping()).app;
      return { sent, written, agentDigest, received, uploads, browserEvents, downloads, cancelled, pingAfterCancel };
    }, { target, size });

    const onDisk = createHash('sha256').update(fs.readFileSync(target)).digest('hex');
    assert.equal(outcome.sent, onDisk);
    assert.equal(outcome.agentDigest.sha256, onDisk);
    assert.equal(outcome.received, onDisk);
    assert.deepEqual(outcome.written, { ok: true, size });
    // A loopback upload can end within one of the browser's progress ticks, so how many events it
    // makes is the browser's affair; the client passes on each one. The download's events are the
    // client's own, one per piece read.
    console.log(`# 50 MiB upload: ${outcome.uploads.length} progress events`);
    assert.equal(outcome.uploads.length, outcome.browserEvents, 'upload: one event per event of the browser');
    assert.ok(outcome.downloads.length >= 3, `download: ${outcome.downloads.length} progress events`);
    for (const [name, events] of [['upload', outcome.uploads], ['download', outcome.downloads]]) {
      assertProgress(name, events, size);
    }
    assert.equal(outcome.cancelled, 'aborted');
    assert.equal(outcome.pingAfterCancel, 'qtb-kestrow-agent');
    fs.rmSync(target);
  });

  test('an upload that lasts many progress ticks passes every one of them on, in order', async () => {
    // The sink takes 32 MiB at 16 MiB/s: whatever the socket buffers hold, the browser spends most
    // of two seconds sending, and reports progress all along.
    const size = 32 * 1024 * 1024;
    const page = await browser.newPage();
    await page.goto(`${foreignOrigin}/`);
    await installUploadCounter(page);
    const outcome = await page.evaluate(async (size) => {
      const { KestrowClient } = await import('/kestrow-client.js');
      const client = new KestrowClient({ baseUrl: location.origin, token: 'f'.repeat(32), storage: null });
      const uploads = [];
      const fired = /** @type {any} */ (window).countUploadProgressEvents();
      const written = await client.write('/slow.bin', new Blob([new Uint8Array(size)]), {
        onProgress: (p) => uploads.push([p.loaded, p.total]),
      });
      return { written, uploads, browserEvents: fired.stop() };
    }, size);
    await page.close();
    assert.deepEqual(outcome.written, { ok: true, size });
    console.log(`# slow upload: ${outcome.uploads.length} progress events`);
    assert.ok(outcome.uploads.length >= 2, `${outcome.uploads.length} progress events`);
    assert.equal(outcome.uploads.length, outcome.browserEvents, 'one event per event of the browser');
    assertProgress('upload', outcome.uploads, size);
  });

  // That the walk itself stops is tested in process (tests/walks/abandoned_walk_test.cpp); here the
  // browser's abort reaches the client as its own kind of failure and the agent lets the connection go.
  test('aborting a long scan closes the request and the agent lets the connection go', async () => {
    const threadsBefore = processThreads(agent.pid);
    const outcome = await demo.evaluate(async (root) => {
      const { KestrowClient } = await import('/app/kestrow-client.js');
      const controller = new AbortController();
      const walk = new KestrowClient().scan(root, { limit: 2_000_000, signal: controller.signal });
      const outcome = walk.then(() => 'finished', (error) => error.kind);
      controller.abort();
      return outcome;
    }, join(agent.home, 'Large'));
    assert.equal(outcome, 'aborted');
    // Each connection has a thread of its own, which ends when its connection closes.
    const abortedAt = Date.now();
    while (processThreads(agent.pid) > threadsBefore && Date.now() - abortedAt < 5000) await sleep(20);
    assert.ok(processThreads(agent.pid) <= threadsBefore, 'the scan\'s connection thread has ended');
    const pingStarted = Date.now();
    const ping = await agentRequest('/ping');
    assert.equal(ping.status, 200);
    assert.ok(Date.now() - pingStarted < 1000, 'it answers /ping promptly');
  });

  test('a wrong token gives the token error, and the page asks to pair again', async () => {
    const kinds = await demo.evaluate(async (home) => {
      const { KestrowClient } = await import('/app/kestrow-client.js');
      const wrong = new KestrowClient({ token: 'f'.repeat(32), storage: null });
      const outcomes = [];
      for (const call of [() => wrong.list(home), () => wrong.write(`${home}/x`, new Blob(['x'])), () => wrong.quit()]) {
        try {
          await call();
          outcomes.push('succeeded');
        } catch (error) {
          outcomes.push([error.kind, error.status, error.agentError]);
        }
      }
      return outcomes;
    }, agent.home);
    for (const kind of kinds) assert.deepEqual(kind, ['token', 401, 'pairing token required']);
    assert.ok(!fs.existsSync(join(agent.home, 'x')));

    await demo.evaluate((key) => sessionStorage.setItem(key, '0'.repeat(32)), tokenKey);
    await demo.goto(`${appOrigin}/app/kestrow`);
    await demo.waitFor(() => !document.querySelector('#pair-form')?.hasAttribute('hidden'));
    const message = await demo.evaluate(() => document.querySelector('#message-text')?.textContent ?? '');
    assert.match(message, /refused this page's pairing code/);
    await demo.fill('#pair-code', agent.token);
    await demo.click('#pair-form button');
    await demo.waitFor(() => document.querySelector('#status')?.classList.contains('paired'));
    assert.equal(await demo.evaluate((key) => sessionStorage.getItem(key), tokenKey), agent.token);
  });

  test('a page at a foreign origin cannot read /pair nor use any route without the token', async () => {
    const page = await browser.newPage();
    await page.goto(`${foreignOrigin}/`);
    const home = agent.home;
    const seen = await page.evaluate(async (home) => {
      const agent = 'http://127.0.0.1:47600';
      const outcome = async (/** @type {() => Promise<Response>} */ call) => {
        try {
          const response = await call();
          return { type: response.type, status: response.status, body: await response.text() };
        } catch (error) {
          return { rejected: error.name };
        }
      };
      const { KestrowClient } = await import('/kestrow-client.js');
      let pairKind = null;
      try {
        await new KestrowClient({ storage: null }).pair();
      } catch (error) {
        pairKind = error.kind;
      }
      const simple = { mode: /** @type {RequestMode} */ ('no-cors'), method: 'POST', headers: { 'Content-Type': 'text/plain' } };
      return {
        pair: await outcome(() => fetch(`${agent}/pair`)),
        pairOpaque: await outcome(() => fetch(`${agent}/pair`, { mode: 'no-cors' })),
        pairKind,
        list: await outcome(() => fetch(`${agent}/list?path=${encodeURIComponent(home)}`)),
        // Requests a page may send without a preflight: the agent must refuse them for want of the token.
        blind: [
          await outcome(() => fetch(`${agent}/mkdir`, { ...simple, body: JSON.stringify({ path: `${home}/foreign` }) })),
          await outcome(() => fetch(`${agent}/write?path=${encodeURIComponent(`${home}/foreign.txt`)}`, { ...simple, body: 'x' })),
          await outcome(() => fetch(`${agent}/move`, { ...simple, body: JSON.stringify({ from: `${home}/readme.md`, to: `${home}/moved.md` }) })),
          await outcome(() => fetch(`${agent}/delete`, { ...simple, body: JSON.stringify({ path: `${home}/budget.ods` }) })),
          await outcome(() => fetch(`${agent}/rmdir`, { ...simple, body: JSON.stringify({ path: `${home}/Photos` }) })),
          await outcome(() => fetch(`${agent}/quit`, { ...simple })),
          await outcome(() => fetch(`${agent}/quit?token=`, { mode: 'no-cors' })),
        ],
      };
    }, home);
    await page.close();

    assert.equal(seen.pair.rejected, 'TypeError', 'the browser withholds the reply of /pair');
    assert.deepEqual(seen.pairOpaque, { type: 'opaque', status: 0, body: '' });
    assert.equal(seen.pairKind, 'origin');
    assert.equal(seen.list.rejected, 'TypeError');
    for (const reply of seen.blind) assert.deepEqual(reply, { type: 'opaque', status: 0, body: '' });
    assert.ok(!fs.existsSync(join(home, 'foreign')));
    assert.ok(!fs.existsSync(join(home, 'foreign.txt')));
    assert.ok(fs.existsSync(join(home, 'readme.md')) && !fs.existsSync(join(home, 'moved.md')));
    assert.ok(fs.existsSync(join(home, 'budget.ods')));
    assert.ok(fs.existsSync(join(home, 'Photos', 'beach.jpg')));
    assert.equal((await agentRequest('/ping')).status, 200, 'the agent is still running');
  });

  // The agent this test stops is one of its own; the shared one is back, paired, when it ends.
  test('quit stops the agent, and the page then says the agent is not running', async () => {
    await agent.stop();
    agent = await startAgent(options.agent, makeFixture);
    try {
      await pairDemo();
      const reply = await demo.evaluate(async () => {
        const { KestrowClient } = await import('/app/kestrow-client.js');
        return new KestrowClient().quit();
      });
      assert.deepEqual(reply, { ok: true });
      assert.equal(await agent.exitCode(5000), 0);
      await demo.click('#up');
      await demo.waitFor(() => document.querySelector('#status')?.textContent === 'agent not running');
      const message = await demo.evaluate(() => document.querySelector('#message-text')?.textContent ?? '');
      assert.match(message, /not running on this computer\. Start qtb-kestrow-agent/);
    } finally {
      await agent.stop();
      agent = await startAgent(options.agent, makeFixture);
      await pairDemo();
    }
  });
}

if (suite === 'long-preflight') {
  test('a preflight naming 4,000 custom headers leaves the agent serving', async () => {
    const outcome = await demo.evaluate(async () => {
      /** @type {Record<string, string>} */
      const headers = {};
      for (let i = 0; i < 4000; i += 1) headers[`x-custom-header-${i}`] = '1';
      try {
        await fetch('http://127.0.0.1:47600/ping', { headers });
        return 'answered';
      } catch (error) {
        return error.name;
      }
    });
    assert.equal(outcome, 'TypeError', 'the preflight does not admit those headers');
    await sleep(200);
    assert.equal(agent.running(), true, 'the agent process is alive');
    assert.equal((await agentRequest('/ping')).status, 200);
    const ping = await demo.evaluate(async () => {
      const { KestrowClient } = await import('/app/kestrow-client.js');
      return (await new KestrowClient().ping()).app;
    });
    assert.equal(ping, 'qtb-kestrow-agent');
  });
}
