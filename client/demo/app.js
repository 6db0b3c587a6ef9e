// The demo application: a small file browser on the local agent, built on the client alone.
// One long task at a time (download, upload, search, folder size) runs behind the task bar with
// its progress and a cancel button; every change asks for confirmation first.
import { KestrowClient, KestrowError } from '../kestrow-client.js';

const client = new KestrowClient();
/** @type {string} */
let currentFolder = '';
/** @type {AbortController | null} */
let runningTask = null;

/** @param {string} id */
function element(id) {
  const found = document.getElementById(id);
  if (!found) throw new Error(`missing element #${id}`);
  return found;
}

/** @param {string} id */
function input(id) {
  return /** @type {HTMLInputElement} */ (element(id));
}

/**
 * @param {string} tag
 * @param {Record<string, string>} [attributes]
 * @param {(string | Node)[]} [children]
 */
function make(tag, attributes = {}, children = []) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  node.append(...children);
  return node;
}

/** @param {number} bytes */
function formatSize(bytes) {
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${value} B` : `${value.toFixed(1)} ${units[unit]}`;
}

/** @param {number} seconds */
function formatTime(seconds) {
  return seconds > 0 ? new Date(seconds * 1000).toLocaleString() : '';
}

/** @param {string} folder @param {string} name */
function join(folder, name) {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

/** @param {string} path */
function parentOf(path) {
  const cut = path.replace(/\/+$/, '').lastIndexOf('/');
  return cut <= 0 ? '/' : path.slice(0, cut);
}

// ---- messages ---------------------------------------------------------------------------------

/** @param {string} text @param {{info?: boolean, askCode?: boolean, retry?: boolean}} [options] */
function showMessage(text, options = {}) {
  element('message-text').textContent = text;
  element('message').classList.toggle('info', Boolean(options.info));
  element('pair-form').hidden = !options.askCode;
  element('retry').hidden = !options.retry;
  element('message').hidden = false;
}

function clearMessage() {
  element('message').hidden = true;
}

/** Says what went wrong and what the person can do about it. @param {unknown} failure */
function showFailure(failure) {
  if (!(failure instanceof KestrowError)) {
    showMessage(`Unexpected failure: ${String(failure)}`);
    return;
  }
  switch (failure.kind) {
    case 'not-running':
      setStatus('agent not running');
      showMessage(
        'The Kestrow agent is not running on this computer. Start qtb-kestrow-agent (it keeps running ' +
          'in its console window, and starts at every login once installed), then try again.',
        { retry: true },
      );
      break;
    case 'token':
      setStatus('not paired');
      client.forgetToken();
      showMessage(
        'The agent refused this page\'s pairing code. Open the pairing link the agent printed, or enter ' +
          'the manual pairing code from its console window.',
        { askCode: true },
      );
      break;
    case 'not-paired':
      setStatus('not paired');
      showMessage(
        'This page is not paired with the agent yet. Open the pairing link the agent printed at its ' +
          'first start, or enter the manual pairing code from its console window.',
        { askCode: true },
      );
      break;
    case 'origin':
      setStatus('refused');
      showMessage(
        `The agent on this computer serves another web application and refuses this page ` +
          `(${location.origin}). Use the web application it was built for.`,
        { retry: true },
      );
      break;
    case 'aborted':
      showMessage('Cancelled.', { info: true });
      break;
    default:
      showMessage(`The agent could not do that: ${failure.agentError || failure.message}`);
  }
}

/** @param {string} text */
function setStatus(text) {
  const status = element('status');
  status.textContent = text;
  status.classList.toggle('paired', text.startsWith('paired'));
}

// ---- the task bar -------------------------------------------------------------------------------

/**
 * Runs one cancellable task with the task bar shown; a second task waits for the first to end.
 * @template T
 * @param {string} label
 * @param {(signal: AbortSignal, progress: (loaded: number, total: number | null) => void) => Promise<T>} work
 * @returns {Promise<T | undefined>}
 */
async function runTask(label, work) {
  if (runningTask) {
    showMessage('Another task is still running: cancel it or wait for it to finish.', { info: true });
    return undefined;
  }
  const controller = new AbortController();
  runningTask = controller;
  const bar = /** @type {HTMLProgressElement} */ (element('task-progress'));
  bar.removeAttribute('value');
  element('task-label').textContent = label;
  element('task').hidden = false;
  clearMessage();
  /** @param {number} loaded @param {number | null} total */
  const progress = (loaded, total) => {
    if (total) {
      bar.max = total;
      bar.value = loaded;
      element('task-label').textContent = `${label} ${Math.floor((100 * loaded) / total)}%`;
    }
  };
  try {
    return await work(controller.signal, progress);
  } catch (failure) {
    showFailure(failure);
    return undefined;
  } finally {
    runningTask = null;
    element('task').hidden = true;
  }
}

// ---- browsing -----------------------------------------------------------------------------------

async function showDrives() {
  const { drives } = await client.drives();
  const nav = element('drives');
  nav.replaceChildren(
    ...drives.map((drive) => {
      const button = make('button', { type: 'button', 'data-path': drive.path }, [drive.name]);
      button.addEventListener('click', () => openFolder(drive.path));
      return button;
    }),
  );
  return drives;
}

/** @param {string} path */
function showBreadcrumb(path) {
  const nav = element('breadcrumb');
  const parts = path.split('/').filter(Boolean);
  /** @type {Node[]} */
  const items = [];
  const root = make('button', { type: 'button' }, ['/']);
  root.addEventListener('click', () => openFolder('/'));
  items.push(root);
  parts.forEach((part, index) => {
    const target = `/${parts.slice(0, index + 1).join('/')}`;
    const button = make('button', { type: 'button' }, [part]);
    button.addEventListener('click', () => openFolder(target));
    if (index > 0) items.push(make('span', {}, ['/']));
    items.push(button);
  });
  nav.replaceChildren(...items);
  for (const drive of element('drives').querySelectorAll('button')) {
    drive.classList.toggle('current', drive.getAttribute('data-path') === path);
  }
}

/** @param {string} path */
async function openFolder(path) {
  try {
    const listing = await client.list(path);
    currentFolder = path;
    showBreadcrumb(path);
    renderListing(listing.entries ?? []);
    clearMessage();
  } catch (failure) {
    showFailure(failure);
  }
}

function refresh() {
  return openFolder(currentFolder);
}

/** @param {import('../kestrow-client.js').Entry[]} entries folders first, as the agent sorts them */
function renderListing(entries) {
  const body = /** @type {HTMLTableElement} */ (element('listing')).tBodies[0];
  body.replaceChildren(
    ...entries.map((entry) => {
      const open = make('button', { type: 'button', class: entry.is_dir ? 'folder' : 'file' }, [entry.name]);
      open.addEventListener('click', () => (entry.is_dir ? openFolder(entry.path) : download(entry)));
      const actions = make('td', { class: 'actions' });
      if (!entry.is_dir) actions.append(action('Download', () => download(entry)));
      actions.append(action('Rename', () => rename(entry)));
      actions.append(entry.is_dir ? action('Delete tree', () => deleteTree(entry)) : action('Delete', () => deleteFile(entry)));
      return make('tr', { 'data-path': entry.path }, [
        make('td', { class: 'name' }, [open]),
        make('td', { class: 'number' }, [entry.is_dir ? '' : formatSize(entry.size)]),
        make('td', {}, [formatTime(entry.mod_time)]),
        actions,
      ]);
    }),
  );
}

/** @param {string} label @param {() => void} onClick */
function action(label, onClick) {
  const button = make('button', { type: 'button' }, [label]);
  button.addEventListener('click', onClick);
  return button;
}

// ---- transfers ----------------------------------------------------------------------------------

/** @param {import('../kestrow-client.js').Entry} entry */
async function download(entry) {
  const blob = await runTask(`Downloading ${entry.name}`, async (signal, progress) => {
    const response = await client.read(entry.path, { signal, onProgress: (p) => progress(p.loaded, p.total) });
    return response.blob();
  });
  if (!blob) return;
  const url = URL.createObjectURL(blob);
  const link = make('a', { href: url, download: entry.name });
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

/** @param {FileList | File[]} files */
async function upload(files) {
  for (const file of Array.from(files)) {
    const target = join(currentFolder, file.name);
    const done = await runTask(`Uploading ${file.name}`, (signal, progress) =>
      client.write(target, file, { signal, onProgress: (p) => progress(p.loaded, p.total) }),
    );
    if (!done) break;
  }
  await refresh();
}

// ---- walks --------------------------------------------------------------------------------------

/** @param {string} title @param {string[]} lines */
function showResults(title, lines) {
  element('results-title').textContent = title;
  element('results-list').replaceChildren(...lines.map((line) => make('li', {}, [line])));
  element('results').hidden = false;
}

async function search() {
  const query = input('search-query').value.trim();
  if (!query) return;
  const folder = currentFolder;
  const found = await runTask(`Searching for “${query}”`, (signal) => client.search(folder, query, { signal }));
  if (!found) return;
  const more = found.truncated ? ' (stopped early: there may be more)' : '';
  showResults(
    `${found.matches} matches for “${query}” among ${found.scanned} files${more}`,
    (found.files ?? []).map((file) => `${file.path}  ${formatSize(file.size)}`),
  );
}

async function folderSize() {
  const folder = currentFolder;
  const total = await runTask(`Adding up ${folder}`, (signal) => client.dirsize(folder, { signal }));
  if (!total) return;
  const more = total.truncated ? ' (stopped early: the folder holds more)' : '';
  showResults(`Size of ${folder}${more}`, [
    `${formatSize(total.size)} in ${total.files} files and ${total.dirs} folders`,
    `newest file changed ${formatTime(total.modified) || 'never'}`,
  ]);
}

// ---- changes, each behind a confirmation ----------------------------------------------------------

/** @param {() => Promise<unknown>} change */
async function change(change) {
  try {
    await change();
    await refresh();
  } catch (failure) {
    showFailure(failure);
  }
}

function newFolder() {
  const name = prompt('Name of the new folder');
  if (!name) return;
  const path = join(currentFolder, name);
  if (!confirm(`Create the folder ${path}?`)) return;
  return change(() => client.mkdir(path));
}

/** @param {import('../kestrow-client.js').Entry} entry */
function rename(entry) {
  const target = prompt(`New name or path for ${entry.path}`, entry.name);
  if (!target || target === entry.name) return;
  const to = target.startsWith('/') ? target : join(parentOf(entry.path), target);
  if (!confirm(`Move ${entry.path} to ${to}?`)) return;
  return change(() => client.move(entry.path, to));
}

/** @param {import('../kestrow-client.js').Entry} entry */
function deleteFile(entry) {
  if (!confirm(`Delete the file ${entry.path}?`)) return;
  return change(() => client.delete(entry.path));
}

/** @param {import('../kestrow-client.js').Entry} entry */
function deleteTree(entry) {
  if (!confirm(`Delete the folder ${entry.path} and everything in it?`)) return;
  return change(() => client.rmdir(entry.path));
}

// ---- start ----------------------------------------------------------------------------------------

async function start() {
  try {
    await client.connect();
    const identity = await client.ping();
    setStatus(`paired with ${identity.app} ${identity.version} (${identity.os}/${identity.arch})`);
    const drives = await showDrives();
    const home = drives.find((drive) => drive.name === 'Home') ?? drives[0];
    await openFolder(home.path);
  } catch (failure) {
    showFailure(failure);
  }
}

function wire() {
  element('up').addEventListener('click', () => openFolder(parentOf(currentFolder)));
  element('new-folder').addEventListener('click', newFolder);
  element('folder-size').addEventListener('click', folderSize);
  element('task-cancel').addEventListener('click', () => runningTask?.abort());
  element('results-close').addEventListener('click', () => (element('results').hidden = true));
  element('retry').addEventListener('click', start);
  element('search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    search();
  });
  element('pair-form').addEventListener('submit', (event) => {
    event.preventDefault();
    client.setToken(input('pair-code').value.trim());
    start();
  });
  const picker = input('upload-input');
  picker.addEventListener('change', () => {
    if (picker.files) upload(picker.files);
    picker.value = '';
  });
  const zone = element('drop-zone');
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('dragging');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('dragging'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('dragging');
    if (event.dataTransfer?.files.length) upload(event.dataTransfer.files);
  });
}

wire();
start();
