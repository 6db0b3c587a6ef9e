// The installed browsers behind one small page interface, so that one test file drives them all:
// Debian's chromium through playwright-core, Debian's firefox-esr through puppeteer-core over
// WebDriver BiDi. Neither package downloads a browser of its own.

const chromiumFlags = [
  '--no-sandbox', // the tests run as root
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * @typedef {object} TestPage
 * @property {(url: string) => Promise<void>} goto
 * @property {<A, R>(fn: (arg: A) => R | Promise<R>, arg?: A) => Promise<R>} evaluate
 * @property {<A>(fn: (arg: A) => unknown, arg?: A) => Promise<void>} waitFor
 * @property {(selector: string) => Promise<void>} click
 * @property {(selector: string, text: string) => Promise<void>} fill
 * @property {(selector: string, file: string) => Promise<void>} setInputFile
 * @property {(path: string) => Promise<void>} screenshot
 * @property {() => string} url
 * @property {(answers: (string | boolean)[]) => void} answerDialogs the next dialogs' answers: a text
 *   fills a prompt, true accepts, false dismisses
 * @property {() => Promise<void>} close
 */

/**
 * A dialog handler fed from a queue of answers; an unexpected dialog is dismissed.
 * @returns {[(dialog: any) => Promise<void>, (answers: (string | boolean)[]) => void]}
 */
function dialogQueue() {
  /** @type {(string | boolean)[]} */
  let queue = [];
  const handle = async (/** @type {any} */ dialog) => {
    const answer = queue.shift();
    if (answer === undefined || answer === false) await dialog.dismiss();
    else await dialog.accept(typeof answer === 'string' ? answer : undefined);
  };
  return [handle, (answers) => (queue = [...answers])];
}

/** @param {any} page a playwright or puppeteer page; their calls used here agree */
function wrapPage(page, setFile) {
  const [onDialog, answerDialogs] = dialogQueue();
  page.on('dialog', onDialog);
  return /** @type {TestPage} */ ({
    goto: async (url) => void (await page.goto(url)),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    waitFor: async (fn, arg) => void (await setFile.waitFor(page, fn, arg)),
    click: (selector) => page.click(selector),
    fill: async (selector, text) => {
      await page.focus(selector);
      await page.keyboard.type(text);
    },
    setInputFile: (selector, file) => setFile.upload(page, selector, file),
    screenshot: async (path) => void (await page.screenshot({ path, fullPage: true })),
    url: () => page.url(),
    answerDialogs,
    close: () => page.close(),
  });
}

/**
 * @param {'chromium' | 'firefox'} name
 * @returns {Promise<{newPage: () => Promise<TestPage>, close: () => Promise<void>}>}
 */
export async function launchBrowser(name) {
  if (name === 'chromium') {
    const { chromium } = await import('playwright-core');
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: chromiumFlags });
    const context = await browser.newContext({ viewport: { width: 1000, height: 640 } });
    const calls = {
      waitFor: (/** @type {any} */ page, /** @type {any} */ fn, /** @type {any} */ arg) =>
        page.waitForFunction(fn, arg, { timeout: 15_000 }),
      upload: (/** @type {any} */ page, /** @type {string} */ selector, /** @type {string} */ file) =>
        page.setInputFiles(selector, file),
    };
    return {
      newPage: async () => wrapPage(await context.newPage(), calls),
      close: () => browser.close(),
    };
  }
  if (name === 'firefox') {
    const puppeteer = (await import('puppeteer-core')).default;
    const browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: '/usr/bin/firefox-esr',
      headless: true,
      defaultViewport: { width: 1000, height: 640 },
      extraPrefsFirefox: { 'network.proxy.type': 0, 'network.dns.disableIPv6': true },
    });
    const calls = {
      waitFor: (/** @type {any} */ page, /** @type {any} */ fn, /** @type {any} */ arg) =>
        page.waitForFunction(fn, { timeout: 15_000, polling: 50 }, arg),
      upload: async (/** @type {any} */ page, /** @type {string} */ selector, /** @type {string} */ file) => {
        const field = await page.$(selector);
        await field.uploadFile(file);
      },
    };
    return {
      newPage: async () => wrapPage(await browser.newPage(), calls),
      close: () => browser.close(),
    };
  }
  throw new Error(`unknown browser ${name}`);
}
