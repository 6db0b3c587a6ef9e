// Browser client of the local agent: pairing from the pairing URL's fragment or from /pair, one
// method per route, one error class with a kind per failure a web application must tell apart,
// abortable calls and progress for large transfers. One dependency-free ES module, no build step.

/** The agent's address. Always the loopback address itself: the agent refuses other host names. */
export const AGENT_URL = 'http://127.0.0.1:47600';

/** Name of the pairing parameter in the URL fragment the agent hands to the browser. */
export const FRAGMENT_KEY = 'qtb-agent';

/** Key under which the token is kept in sessionStorage (never localStorage, never a cookie). */
export const STORAGE_KEY = 'qtb-kestrow-agent-token';

/**
 * One file or folder as the agent spells it on the wire.
 * @typedef {object} Entry
 * @property {string} name
 * @property {string} path
 * @property {boolean} is_dir
 * @property {number} size bytes as the file system reports them
 * @property {number} mod_time Unix seconds
 */

/**
 * @typedef {object} PingReply
 * @property {'qtb-kestrow-agent'} app
 * @property {string} arch
 * @property {string} os
 * @property {boolean} paired
 * @property {string} version
 */

/** @typedef {{token: string}} PairReply */
/** @typedef {{drives: Entry[]}} DrivesReply */
/** @typedef {{path: string, entries: Entry[] | null}} ListReply entries is null for an empty folder */
/** @typedef {{path: string, sha256: string}} HashReply */
/** @typedef {{count: number, files: Entry[] | null, root: string, truncated: boolean}} ScanReply */
/**
 * @typedef {object} SearchReply
 * @property {Entry[] | null} files
 * @property {number} matches
 * @property {string} root
 * @property {number} scanned
 * @property {boolean} truncated
 */
/**
 * @typedef {object} DirsizeReply
 * @property {number} dirs
 * @property {number} files
 * @property {number} modified Unix seconds of the newest file, 0 when none
 * @property {string} root
 * @property {number} size
 * @property {boolean} truncated
 */
/** @typedef {{ok: true}} OkReply */
/** @typedef {{ok: true, size: number}} WriteReply */

/** @typedef {{signal?: AbortSignal}} CallOptions */
/**
 * @typedef {object} WalkOptions
 * @property {AbortSignal} [signal] aborting closes the request, and the agent stops the walk
 * @property {number} [limit] most entries to list (scan and search)
 * @property {boolean} [skipSystemFolders] false walks system and tool folders too (default true)
 */
/** @typedef {{loaded: number, total: number | null}} Progress total is null when unknown */
/**
 * @typedef {object} TransferOptions
 * @property {AbortSignal} [signal]
 * @property {(progress: Progress) => void} [onProgress]
 */

/**
 * What went wrong, for a caller that must say so to a person:
 * - `not-running`: no agent answers on this computer (network failure);
 * - `token`: the agent refused the token (401): pair again;
 * - `origin`: the agent serves another web application: it refused this page's origin;
 * - `not-paired`: this page holds no token yet;
 * - `aborted`: the caller aborted the request;
 * - `failed`: the agent answered with an error of its own (see `status` and `agentError`).
 * @typedef {'not-running' | 'token' | 'origin' | 'not-paired' | 'aborted' | 'failed'} ErrorKind
 */

/** The one error every method rejects with. */
export class KestrowError extends Error {
  /**
   * @param {ErrorKind} kind
   * @param {string} message
   * @param {number} [status] HTTP status, 0 when no reply was read
   * @param {string} [agentError] the agent's own `error` text, when it sent one
   */
  constructor(kind, message, status = 0, agentError = '') {
    super(message);
    this.name = 'KestrowError';
    /** @type {ErrorKind} */
    this.kind = kind;
    this.status = status;
    this.agentError = agentError;
  }
}

/**
 * Takes the token out of the page's URL fragment and removes the fragment from the address bar
 * and the current history entry, so that the token is neither kept in history nor copied with the URL.
 * @param {Location} [place]
 * @param {History} [history]
 * @returns {string} the token, or '' when the fragment holds none
 */
export function takeTokenFromFragment(place = globalThis.location, history = globalThis.history) {
  if (!place || !place.hash) return '';
  const token = new URLSearchParams(place.hash.slice(1)).get(FRAGMENT_KEY) ?? '';
  if (token) history.replaceState(history.state, '', place.pathname + place.search);
  return token;
}

/** @param {unknown} failure */
function isAbort(failure) {
  return failure instanceof DOMException && failure.name === 'AbortError';
}

export class KestrowClient {
  /**
   * @param {object} [options]
   * @param {string} [options.baseUrl] the agent's address, AGENT_URL by default
   * @param {string} [options.token] a token the caller already holds; else the one kept in sessionStorage
   * @param {Storage | null} [options.storage] where the token is kept; null keeps it in memory only
   */
  constructor(options = {}) {
    this.baseUrl = options.baseUrl ?? AGENT_URL;
    /** @type {Storage | null} */
    this.storage = options.storage === undefined ? globalThis.sessionStorage ?? null : options.storage;
    this.token = options.token ?? this.storage?.getItem(STORAGE_KEY) ?? '';
  }

  /**
   * Pairs this page with the agent: the token from the URL fragment when there is one, else the one
   * kept for this tab, else the one /pair hands to the web application's own origin.
   * @param {CallOptions} [options]
   * @returns {Promise<string>} the token
   */
  async connect(options = {}) {
    const fromFragment = takeTokenFromFragment();
    if (fromFragment) this.setToken(fromFragment);
    if (!this.token) this.setToken((await this.pair(options)).token);
    return this.token;
  }

  /** @param {string} token */
  setToken(token) {
    this.token = token;
    if (token) this.storage?.setItem(STORAGE_KEY, token);
    else this.storage?.removeItem(STORAGE_KEY);
  }

  forgetToken() {
    this.setToken('');
  }

  /** @param {CallOptions} [options] @returns {Promise<PingReply>} */
  ping(options = {}) {
    return this.#json('GET', '/ping', {}, undefined, options.signal, false);
  }

  /**
   * Asks the agent for the token; only the web application's own origin gets it.
   * @param {CallOptions} [options]
   * @returns {Promise<PairReply>}
   */
  pair(options = {}) {
    return this.#json('GET', '/pair', {}, undefined, options.signal, false);
  }

  /** @param {CallOptions} [options] @returns {Promise<DrivesReply>} */
  drives(options = {}) {
    return this.#json('GET', '/drives', {}, undefined, options.signal);
  }

  /** @param {string} path @param {CallOptions} [options] @returns {Promise<ListReply>} */
  list(path, options = {}) {
    return this.#json('GET', '/list', { path }, undefined, options.signal);
  }

  /**
   * The file's content as a streamed Response; `onProgress` follows the bytes as the caller reads them.
   * @param {string} path
   * @param {TransferOptions} [options]
   * @returns {Promise<Response>}
   */
  async read(path, options = {}) {
    const response = await this.#fetch('GET', '/read', { path }, undefined, options.signal, true);
    if (!response.ok) throw await this.#replyError(response, '/read');
    const onProgress = options.onProgress;
    if (!onProgress || !response.body) return response;
    const declared = response.headers.get('Content-Length');
    const total = declared === null ? null : Number(declared);
    let loaded = 0;
    const counter = new TransformStream({
      transform(chunk, controller) {
        loaded += chunk.byteLength;
        onProgress({ loaded, total });
        controller.enqueue(chunk);
      },
    });
    return new Response(response.body.pipeThrough(counter), {
      status: response.status,
      statusText: response.statusText,
      headers: response.headers,
    });
  }

  /** @param {string} path @param {CallOptions} [options] @returns {Promise<HashReply>} */
  hash(path, options = {}) {
    return this.#json('GET', '/hash', { path }, undefined, options.signal);
  }

  /** Every file below `path`, in walk order. @param {string} path @param {WalkOptions} [options] @returns {Promise<ScanReply>} */
  scan(path, options = {}) {
    return this.#json('GET', '/scan', { path, ...walkQuery(options) }, undefined, options.signal);
  }

  /**
   * Files below `path` whose name contains `query`, letter case ignored.
   * @param {string} path
   * @param {string} query
   * @param {WalkOptions} [options]
   * @returns {Promise<SearchReply>}
   */
  search(path, query, options = {}) {
    return this.#json('GET', '/search', { path, q: query, ...walkQuery(options) }, undefined, options.signal);
  }

  /** @param {string} path @param {WalkOptions} [options] @returns {Promise<DirsizeReply>} */
  dirsize(path, options = {}) {
    const { limit: _unused, ...rest } = options;
    return this.#json('GET', '/dirsize', { path, ...walkQuery(rest) }, undefined, options.signal);
  }

  /**
   * Stores `content` as the file `path`, creating missing folders above it. Uses XMLHttpRequest,
   * since fetch cannot report upload progress over HTTP/1.1.
   * @param {string} path
   * @param {Blob} content a Blob or File
   * @param {TransferOptions} [options]
   * @returns {Promise<WriteReply>}
   */
  write(path, content, options = {}) {
    const { signal, onProgress } = options;
    return new Promise((resolve, reject) => {
      if (!this.token) return reject(notPairedError());
      if (signal?.aborted) return reject(abortedError());
      const xhr = new XMLHttpRequest();
      xhr.open('POST', this.#url('/write', { path }));
      xhr.setRequestHeader('Authorization', `Bearer ${this.token}`);
      xhr.setRequestHeader('Content-Type', 'application/octet-stream');
      xhr.responseType = 'text';
      const stop = () => xhr.abort();
      signal?.addEventListener('abort', stop, { once: true });
      const settle = () => signal?.removeEventListener('abort', stop);
      if (onProgress) {
        xhr.upload.onprogress = (event) =>
          onProgress({ loaded: event.loaded, total: event.lengthComputable ? event.total : content.size });
      }
      xhr.onload = () => {
        settle();
        /** @type {any} */
        let body = null;
        try {
          body = JSON.parse(xhr.responseText);
        } catch {
          body = null;
        }
        if (xhr.status === 200 && body) resolve(body);
        else reject(statusError(xhr.status, body, '/write'));
      };
      xhr.onabort = () => {
        settle();
        reject(abortedError());
      };
      xhr.onerror = () => {
        settle();
        this.#networkError().then(reject);
      };
      xhr.send(content);
    });
  }

  /** Creates the folder and every missing folder above it. @param {string} path @param {CallOptions} [options] @returns {Promise<OkReply>} */
  mkdir(path, options = {}) {
    return this.#json('POST', '/mkdir', {}, { path }, options.signal);
  }

  /** Moves or renames within one volume. @param {string} from @param {string} to @param {CallOptions} [options] @returns {Promise<OkReply>} */
  move(from, to, options = {}) {
    return this.#json('POST', '/move', {}, { from, to }, options.signal);
  }

  /** Removes one file or link; folders are refused. @param {string} path @param {CallOptions} [options] @returns {Promise<OkReply>} */
  delete(path, options = {}) {
    return this.#json('POST', '/delete', {}, { path }, options.signal);
  }

  /** Removes a folder with everything below it. @param {string} path @param {CallOptions} [options] @returns {Promise<OkReply>} */
  rmdir(path, options = {}) {
    return this.#json('POST', '/rmdir', {}, { path }, options.signal);
  }

  /** Stops the agent. @param {CallOptions} [options] @returns {Promise<OkReply>} */
  quit(options = {}) {
    return this.#json('POST', '/quit', {}, undefined, options.signal);
  }

  /**
   * @param {string} route
   * @param {Record<string, string>} query
   */
  #url(route, query) {
    const url = new URL(route, this.baseUrl);
    for (const [name, value] of Object.entries(query)) url.searchParams.set(name, value);
    return url.href;
  }

  #requireToken() {
    if (!this.token) throw notPairedError();
    return this.token;
  }

  /**
   * @param {string} method
   * @param {string} route
   * @param {Record<string, string>} query
   * @param {object | undefined} body sent as JSON
   * @param {AbortSignal | undefined} signal
   * @param {boolean} guarded
   * @returns {Promise<Response>}
   */
  async #fetch(method, route, query, body, signal, guarded) {
    /** @type {Record<string, string>} */
    const headers = {};
    if (guarded) headers.Authorization = `Bearer ${this.#requireToken()}`;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    try {
      return await fetch(this.#url(route, query), {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        signal,
        credentials: 'omit',
        cache: 'no-store',
      });
    } catch (failure) {
      if (isAbort(failure)) throw abortedError();
      throw await this.#networkError();
    }
  }

  /**
   * @template T
   * @param {string} method
   * @param {string} route
   * @param {Record<string, string>} query
   * @param {object | undefined} body
   * @param {AbortSignal | undefined} signal
   * @param {boolean} [guarded]
   * @returns {Promise<T>}
   */
  async #json(method, route, query, body, signal, guarded = true) {
    const response = await this.#fetch(method, route, query, body, signal, guarded);
    if (!response.ok) throw await this.#replyError(response, route);
    try {
      return await response.json();
    } catch (failure) {
      if (isAbort(failure)) throw abortedError();
      throw new KestrowError('failed', `${route}: the agent's reply was cut off`, response.status);
    }
  }

  /** @param {Response} response @param {string} route */
  async #replyError(response, route) {
    /** @type {any} */
    let body = null;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    return statusError(response.status, body, route);
  }

  /**
   * The browser hides why a request failed. A reply the page may not read (the agent serves another
   * origin) still completes a no-cors request; an agent that is not running fails that one too.
   */
  async #networkError() {
    try {
      await fetch(this.#url('/ping', {}), { mode: 'no-cors', cache: 'no-store', credentials: 'omit' });
    } catch {
      return new KestrowError(
        'not-running',
        'the agent is not running on this computer: start qtb-kestrow-agent and try again',
      );
    }
    return new KestrowError(
      'origin',
      `the agent on this computer does not serve this web application (${globalThis.location?.origin ?? 'no origin'})`,
    );
  }
}

/** @param {Omit<WalkOptions, 'signal'> & {signal?: AbortSignal}} options */
function walkQuery(options) {
  /** @type {Record<string, string>} */
  const query = {};
  if (options.limit !== undefined) query.limit = String(options.limit);
  if (options.skipSystemFolders === false) query.skipsys = '0';
  return query;
}

function notPairedError() {
  return new KestrowError('not-paired', 'this page is not paired with the agent yet');
}

function abortedError() {
  return new KestrowError('aborted', 'the request was cancelled');
}

/**
 * @param {number} status
 * @param {any} body the reply's JSON, or null
 * @param {string} route
 */
function statusError(status, body, route) {
  const agentError = body && typeof body.error === 'string' ? body.error : '';
  if (status === 401) {
    return new KestrowError('token', 'the agent refused the pairing token: pair this page again', status, agentError);
  }
  if (status === 403 && route === '/pair') {
    return new KestrowError('origin', 'the agent refused to pair with this web application', status, agentError);
  }
  return new KestrowError('failed', `${route}: ${agentError || `status ${status}`}`, status, agentError);
}
