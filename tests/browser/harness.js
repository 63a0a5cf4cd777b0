'use strict';
// Shared set-up for the browser tests: starts the real wickmere binary in a
// fresh temporary working folder, waits until port 9090 answers, launches
// Debian's Chromium through playwright-core with a fresh profile, and tears
// all of it down again.
//
// The binary is taken from $WICKMERE_BIN (ctest sets it), else build/wickmere
// under the repository root. playwright-core is loaded from web/node_modules
// when NODE_PATH does not already provide it.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { createRequire } = require('node:module');

const REPO_ROOT = path.resolve(__dirname, '..', '..');
const PORT = 9090;
const BASE_URL = `http://localhost:${PORT}`;
const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
];

function loadPlaywright() {
  try {
    return require('playwright-core');
  } catch (err) {
    if (err.code !== 'MODULE_NOT_FOUND') throw err;
    return createRequire(path.join(REPO_ROOT, 'web', 'package.json'))('playwright-core');
  }
}

function binaryPath() {
  const fromEnv = process.env.WICKMERE_BIN;
  return fromEnv ? path.resolve(fromEnv) : path.join(REPO_ROOT, 'build', 'wickmere');
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Resolves true when something accepts TCP connections on 127.0.0.1:port.
function portTaken(port) {
  return new Promise((resolve) => {
    const sock = net.connect({ host: '127.0.0.1', port });
    sock.once('connect', () => { sock.destroy(); resolve(true); });
    sock.once('error', () => resolve(false));
  });
}

// Resolves true when GET / on the port gets any HTTP answer.
function answers(port) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/', timeout: 1000 }, (res) => {
      res.resume();
      resolve(true);
    });
    req.once('timeout', () => { req.destroy(); resolve(false); });
    req.once('error', () => resolve(false));
  });
}

// A running wickmere process in its own working folder.
class Server {
  constructor(child, workDir, output) {
    this.child = child;
    this.workDir = workDir;
    this.output = output;
    this.exited = new Promise((resolve) => child.once('exit', resolve));
  }

  // Text the process has printed so far (stdout and stderr interleaved).
  log() {
    return this.output.join('');
  }

  // null while the process runs; otherwise how it ended ("code 1", "signal SIGSEGV").
  exitStatus() {
    if (this.child.signalCode !== null) return `signal ${this.child.signalCode}`;
    if (this.child.exitCode !== null) return `code ${this.child.exitCode}`;
    return null;
  }

  // Stops the process; throws, with its output, when it had already ended by
  // itself (a crash during the tests), after cleaning up.
  async stopAndCheck() {
    const status = this.exitStatus();
    await this.stop();
    if (status !== null) {
      throw new Error(`wickmere ended by itself during the tests (${status})\n${this.log()}`);
    }
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
      const done = await Promise.race([this.exited.then(() => true), sleep(5000).then(() => false)]);
      if (!done) {
        this.child.kill('SIGKILL');
        await this.exited;
      }
    }
    fs.rmSync(this.workDir, { recursive: true, force: true });
  }
}

// Starts the binary in a fresh temporary folder and waits (at most
// timeoutMs) until port 9090 answers HTTP. Throws, with the process output,
// when the port is already in use, the binary is missing, or it exits early.
async function startServer({ timeoutMs = 20000 } = {}) {
  const bin = binaryPath();
  if (!fs.existsSync(bin)) {
    throw new Error(`wickmere binary not found at ${bin} (build it, or set WICKMERE_BIN)`);
  }
  if (await portTaken(PORT)) {
    throw new Error(`port ${PORT} is already in use; stop the other server before running the browser tests`);
  }
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'wickmere-browser-'));
  // The program opens the default browser at start; a no-op xdg-open first on
  // PATH keeps it from starting one during tests.
  const stubDir = path.join(workDir, '.test-bin');
  fs.mkdirSync(stubDir);
  for (const name of ['xdg-open', 'open']) {
    fs.writeFileSync(path.join(stubDir, name), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  }
  const output = [];
  const child = spawn(bin, [], {
    cwd: workDir,
    env: { ...process.env, PATH: `${stubDir}:${process.env.PATH || '/usr/bin:/bin'}` },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.setEncoding('utf8').on('data', (d) => output.push(d));
  child.stderr.setEncoding('utf8').on('data', (d) => output.push(d));
  const server = new Server(child, workDir, output);
  let spawnError = null;
  child.once('error', (err) => { spawnError = err; });

  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (spawnError || child.exitCode !== null || child.signalCode !== null) {
      await server.stop();
      throw new Error(`wickmere exited before serving: ${spawnError ? spawnError.message : `code ${child.exitCode} signal ${child.signalCode}`}\n${server.log()}`);
    }
    if (await answers(PORT)) return server;
    await sleep(100);
  }
  await server.stop();
  throw new Error(`wickmere did not answer on port ${PORT} within ${timeoutMs} ms\n${server.log()}`);
}

// Launches headless Chromium with a fresh profile folder and any extra
// command-line switches. Returns
// { context, close }; close() shuts the browser and removes the profile.
async function launchBrowser(extraArgs = []) {
  const { chromium } = loadPlaywright();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'wickmere-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_ARGS, ...extraArgs],
    viewport: { width: 1366, height: 900 },
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens a new page that records uncaught script errors and failed same-site
// requests in page.problems, so tests can assert a page loaded cleanly.
async function openPage(context) {
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (err) => page.problems.push(`script error: ${err.message}`));
  page.on('response', (res) => {
    if (res.url().startsWith(BASE_URL) && res.status() >= 400) {
      page.problems.push(`HTTP ${res.status()} for ${res.url()}`);
    }
  });
  return page;
}

// Clicks `selector` on `page`, answers the alert the click opens and
// resolves with its message. (An alert blocks the click until it is
// answered, so the answer is given as it opens.)
async function alertAfterClick(page, selector) {
  const shown = new Promise((resolve) => {
    page.once('dialog', async (d) => {
      const message = d.message();
      await d.accept();
      resolve(message);
    });
  });
  await page.click(selector);
  return shown;
}

// POSTs `form` URL-encoded to `route` on the server and resolves with the
// parsed JSON reply.
async function postForm(route, form) {
  const res = await fetch(`${BASE_URL}${route}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(form).toString(),
  });
  return res.json();
}

// Registers, through the test file's own `before` and `after`, hooks that
// start the server and a browser before the file's tests and stop both after
// them. Returns the object that holds them ({ server, browser }) once started.
function useServerAndBrowser({ before, after }, extraArgs = []) {
  const env = { server: null, browser: null };
  before(async () => {
    env.server = await startServer();
    env.browser = await launchBrowser(extraArgs);
  });
  after(async () => {
    if (env.browser) await env.browser.close();
    if (env.server) await env.server.stopAndCheck();
  });
  return env;
}

module.exports = {
  BASE_URL, PORT, REPO_ROOT, startServer, launchBrowser, openPage, alertAfterClick, postForm, useServerAndBrowser,
};
