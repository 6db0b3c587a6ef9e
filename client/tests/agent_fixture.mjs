// Starts the built agent for a browser test: a temporary HOME with fixture files, a temporary working
// folder, and recording stand-ins for the browser openers and service managers of both systems
// (xdg-open, systemctl, open, launchctl) ahead of the real ones on PATH, so that the pairing URL the
// agent hands to the browser can be read back and no real login item is registered. A port already
// in use fails the start at once, and the listener found must be the child just started. Also reads
// the agent's threads from /proc.
import { spawn } from 'node:child_process';
import { request } from 'node:http';
import { connect } from 'node:net';
import fs from 'node:fs';
import { join, resolve } from 'node:path';
import { tmpdir } from 'node:os';

const onMac = process.platform === 'darwin';

/** The agent's user configuration folder under `home`, where its system puts it. @param {string} home */
export const configFolderOf = (home) =>
  onMac ? join(home, 'Library', 'Application Support') : join(home, '.config');

/** @param {number} ms */
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** A stand-in command that appends each argument on a line of its own, then "---". */
function writeRecorder(folder, name) {
  const path = join(folder, name);
  fs.writeFileSync(path, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done >> "$0.calls"\necho --- >> "$0.calls"\n`);
  fs.chmodSync(path, 0o755);
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

/**
 * True when process `pid` holds the socket listening on 127.0.0.1:`port` (Linux: /proc/net/tcp names
 * the socket's inode, /proc/PID/fd links to it).
 * @param {number} pid @param {number} port
 */
function listensOn(pid, port) {
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const row = fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)
    .map((line) => line.trim().split(/\s+/))
    .find((fields) => fields[1] === local && fields[3] === '0A');
  if (!row) return false;
  const socket = `socket:[${row[9]}]`;
  return fs.readdirSync(`/proc/${pid}/fd`).some((fd) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/fd/${fd}`) === socket;
    } catch {
      return false;
    }
  });
}

/**
 * Starts the agent binary with a fresh HOME that `fill(home)` stocks, and waits until it listens.
 * @param {string} binary
 * @param {(home: string) => void} fill
 */
export async function startAgent(binary, fill) {
  if (await portOpen(47600)) {
    throw new Error('port 47600 is already in use before the agent under test started: stop the agent or program that holds it');
  }
  const root = fs.mkdtempSync(join(tmpdir(), 'kestrow-browser-'));
  const home = join(root, 'home');
  const work = join(root, 'work');
  const bin = join(root, 'bin');
  const scratch = join(root, 'scratch');
  for (const folder of [home, work, bin, scratch]) fs.mkdirSync(folder);
  for (const name of ['xdg-open', 'systemctl', 'open', 'launchctl']) writeRecorder(bin, name);
  fill(home);

  const output = fs.openSync(join(root, 'stdout'), 'w');
  const errors = fs.openSync(join(root, 'stderr'), 'w');
  const child = spawn(resolve(binary), [], {
    cwd: work,
    env: { HOME: home, PATH: `${bin}:/usr/bin:/bin` },
    stdio: ['ignore', output, errors],
  });
  /** @type {number | null} */
  let exitStatus = null;
  const exited = new Promise((done) => child.once('exit', (code, signal) => {
    exitStatus = code ?? 128;
    done(signal ? `signal ${signal}` : code);
  }));
  child.once('error', (failure) => {
    exitStatus = 127;
    fs.writeFileSync(join(root, 'stderr'), String(failure));
  });
  const deadline = Date.now() + 30_000;
  while (!(await portOpen(47600))) {
    if (exitStatus !== null) throw new Error(`the agent ended at start: ${fs.readFileSync(join(root, 'stderr'), 'utf8')}`);
    if (Date.now() > deadline) throw new Error('the agent did not listen within 30 s');
    await sleep(20);
  }
  if (!onMac && !listensOn(/** @type {number} */ (child.pid), 47600)) {
    child.kill('SIGKILL');
    throw new Error('a process other than the agent just started listens on port 47600');
  }
  const token = fs.readFileSync(join(configFolderOf(home), 'qtb-kestrow-agent', 'token'), 'utf8');

  return {
    home,
    scratch,
    token,
    pid: /** @type {number} */ (child.pid),
    running: () => exitStatus === null,
    /** The address the agent handed to the system's opener (xdg-open, or open on macOS) on its first run. */
    async openedAddress() {
      const opener = onMac ? 'open' : 'xdg-open';
      const calls = join(bin, `${opener}.calls`);
      for (const until = Date.now() + 10_000; Date.now() < until; await sleep(20)) {
        const text = fs.existsSync(calls) ? fs.readFileSync(calls, 'utf8') : '';
        if (text.endsWith('---\n')) return text.split('\n')[0];
      }
      throw new Error(`the agent never ran ${opener}`);
    },
    /** @param {number} ms @returns {Promise<unknown>} the exit status, or 'timeout' */
    exitCode: (ms) => Promise.race([exited, sleep(ms).then(() => 'timeout')]),
    /** Ends the agent and waits until it has ended, so that its port is free again. */
    async stop() {
      if (exitStatus === null) child.kill('SIGKILL');
      await exited;
      fs.closeSync(output);
      fs.closeSync(errors);
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

/**
 * One request to the agent from outside any browser.
 * @param {string} path
 * @returns {Promise<{status: number, body: string}>}
 */
export function agentRequest(path) {
  return new Promise((resolve, reject) => {
    const outgoing = request({ host: '127.0.0.1', port: 47600, path, timeout: 5000, agent: false }, (reply) => {
      let body = '';
      reply.setEncoding('utf8');
      reply.on('data', (piece) => (body += piece));
      reply.on('end', () => resolve({ status: reply.statusCode ?? 0, body }));
    });
    outgoing.on('timeout', () => outgoing.destroy(new Error(`no reply to ${path} within 5 s`)));
    outgoing.on('error', reject);
    outgoing.end();
  });
}

/** @param {number} pid */
export function processThreads(pid) {
  return fs.readdirSync(`/proc/${pid}/task`).length;
}
