'use strict';
// The workbench's tools beyond composing and sending, in a real browser
// against the real binary and a local target started here: the timing
// summary and its waterfall, the result panel (search, JSON arrays and BOM,
// XML, errors in the status line, Ctrl+Enter, the in-flight button and
// cancel), cURL import by pasting into the address, cURL export run with
// the real curl, code snippets, and collections imported, sent, exported
// and run with the collection runner (newman).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const { promisify } = require('node:util');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { BASE_URL, REPO_ROOT, openPage, useServerAndBrowser } = require('./harness');
const { useRecordingTarget } = require('./recording_target');

// The target runs in this process, so child processes that talk to it are awaited, never run synchronously.
const run = promisify(execFile);
const NEWMAN = path.join(REPO_ROOT, 'web', 'node_modules', 'newman', 'bin', 'newman.js');
const BODIES = {
  bom: '\ufeff{"a":1,"b":"x"}',
  array: '[{"id":1},{"id":2}]',
  xml: '<?xml version="1.0"?><root><item>1</item></root>',
  html: '<div><p>one</p></div>',
};

const env = useServerAndBrowser({ before, after });
const target = useRecordingTarget({ before, after }, (req, res) => {
  const u = new URL(req.url, 'http://x');
  const fmt = /^\/fmt\/(\w+)$/.exec(u.pathname);
  if (fmt && BODIES[fmt[1]] !== undefined) {
    res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
    res.end(BODIES[fmt[1]]);
  } else if (u.pathname === '/phased') {
    setTimeout(() => {
      res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': '12' });
      res.flushHeaders();
      setTimeout(() => res.end('phased body!'), Number(u.searchParams.get('body')));
    }, Number(u.searchParams.get('head')));
  } else if (u.pathname === '/slow') {
    setTimeout(() => res.end('late'), 3000);
  } else {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ method: req.method, url: req.url }));
  }
});
const received = target.received;  // { method, url, headers, body (Buffer) }

async function openWorkbench() {
  const page = await openPage(env.browser.context);
  const history = page.waitForResponse((r) => r.url().includes('/tool/ajaxhistory'));
  await page.goto(`${BASE_URL}/tool/post`, { waitUntil: 'load' });
  await history;
  return page;
}

function prettyText(page) {
  return page.evaluate(() => document.querySelector('#retpretty .CodeMirror').CodeMirror.getValue());
}

// Sends with "提交" and resolves with the parsed reply envelope once shown.
async function send(page, how = () => page.click('#subbtn')) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/tool/ajaxpost'));
  await how();
  const reply = await (await answered).json();
  await page.waitForFunction(() => document.querySelector('#subbtn').textContent === '提交');
  return reply;
}

function lastReceived(pathname) {
  const hits = received.filter((r) => r.url === pathname);
  return hits[hits.length - 1];
}

// The parts of a request that the sender composed: method, path, body
// bytes, and the headers other than those each client adds of its own.
function composed(r) {
  const own = new Set(['host', 'user-agent', 'accept', 'accept-encoding', 'connection', 'content-length',
    'postman-token', 'cache-control']);
  const headers = Object.fromEntries(Object.entries(r.headers).filter(([k]) => !own.has(k)));
  return { method: r.method, url: r.url, headers, body: r.body.toString('latin1') };
}

async function pasteInto(page, selector, text) {
  await page.focus(selector);
  await page.evaluate(([sel, t]) => {
    const data = new DataTransfer();
    data.setData('text/plain', t);
    document.querySelector(sel).dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, [selector, text]);
}

test('the status line shows total time and size; the waterfall draws the phases to scale', async () => {
  const page = await openWorkbench();
  try {
    await page.selectOption('#seltype', 'get');
    await page.fill('#url', `${target.base}/phased?head=600&body=300`);
    const reply = await send(page);
    const t = reply.timing;
    assert.ok(t.wait_us >= 550000 && t.download_us >= 250000, JSON.stringify(t));
    const summary = await page.locator('#rettiming').textContent();
    assert.match(summary, /^Total:\d+ ms\u00a0\u00a0Size:12 B$/);
    assert.equal(await page.isVisible('#waterfall'), false);
    await page.hover('#rettiming');
    assert.equal(await page.isVisible('#waterfall'), true);
    const bars = await page.$$eval('#waterfall tr[data-phase]', (rows) => rows.map((r) => [
      r.getAttribute('data-phase'), parseFloat(r.querySelector('.bar').style.width)]));
    assert.deepEqual(bars.map((b) => b[0]), ['redirect', 'dns', 'connect', 'tls', 'send', 'wait', 'download']);
    const width = Object.fromEntries(bars);
    assert.ok(Math.abs(width.wait - (100 * t.wait_us) / t.total_us) < 0.01, JSON.stringify(bars));
    assert.ok(Math.abs(width.download - (100 * t.download_us) / t.total_us) < 0.01, JSON.stringify(bars));
    assert.ok(width.wait > width.download && width.download > width.connect, JSON.stringify(bars));
    assert.match(await page.locator('#waterfall .facts').textContent(), /127\.0\.0\.1:\d+.*HTTP\/1\.1/);
    // Clicking pins it open; keyboard users reach it as a button.
    await page.mouse.move(0, 0);
    assert.equal(await page.isVisible('#waterfall'), false);
    await page.click('#rettiming');
    await page.mouse.move(0, 0);
    assert.equal(await page.isVisible('#waterfall'), true);
    assert.equal(await page.getAttribute('#rettiming', 'aria-expanded'), 'true');
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('result panel: BOM and array JSON, XML, errors in red, Ctrl+Enter, cancel, search', async () => {
  const page = await openWorkbench();
  try {
    await page.selectOption('#seltype', 'get');
    const cases = [
      ['bom', 'fjson', JSON.stringify({ a: 1, b: 'x' }, null, 4)],
      ['array', 'fjson', JSON.stringify([{ id: 1 }, { id: 2 }], null, 4)],
      ['html', 'fhtml', '<div>\n  <p>one</p>\n</div>'],
    ];
    for (const [name, type, pretty] of cases) {
      await page.fill('#url', `${target.base}/fmt/${name}`);
      await send(page);
      assert.equal(await page.inputValue('#outtype'), type, name);
      assert.equal(await prettyText(page), pretty, name);
    }
    await page.fill('#url', `${target.base}/fmt/xml`);
    await send(page);
    assert.equal(await page.inputValue('#outtype'), 'fxml');
    assert.match(await prettyText(page), /<root>\n\s+<item>1<\/item>\n<\/root>/);

    // Ctrl+Enter sends from the address field.
    const before = received.length;
    await page.fill('#url', `${target.base}/fmt/array`);
    await send(page, () => page.press('#url', 'Control+Enter'));
    assert.equal(received.length, before + 1);

    // An error replaces the earlier result and shows in red.
    page.once('dialog', (d) => d.accept().catch(() => {}));  // the failure's alert
    await page.fill('#url', 'http://127.0.0.1:1/nothing');
    await send(page);
    assert.match(await page.locator('#retstatusdis').textContent(), /^接口不可用,错误：/);
    assert.equal(await page.locator('#retstatusdis span').evaluate((s) => getComputedStyle(s).color), 'rgb(255, 0, 0)');
    assert.equal(await prettyText(page), '');
    assert.equal(await page.isVisible('#rettiming'), false);

    // While waiting, the button counts the time and cancels when pressed.
    await page.fill('#url', `${target.base}/slow`);
    await page.click('#subbtn');
    await page.waitForFunction(() => /^取消 \d+\.\d s$/.test(document.querySelector('#subbtn').textContent));
    await page.click('#subbtn');
    await page.waitForFunction(() => document.querySelector('#subbtn').textContent === '提交');
    assert.equal(await page.locator('#retstatusdis').textContent(), '已取消');

    // Search in the response body (Ctrl+F in the editor, or the button).
    await page.fill('#url', `${target.base}/fmt/array`);
    await send(page);
    await page.click('#bodysearch');
    await page.waitForSelector('.CodeMirror-dialog input');
    await page.fill('.CodeMirror-dialog input', '"id": 2');
    await page.press('.CodeMirror-dialog input', 'Enter');
    const found = await page.evaluate(() => document.querySelector('#retpretty .CodeMirror').CodeMirror.getSelection());
    assert.equal(found, '"id": 2');
    assert.deepEqual(page.problems.filter((p) => !p.includes('/slow')), []);
  } finally {
    await page.close();
  }
});

test('a pasted curl command fills the composer and the target gets what curl would send', async () => {
  const page = await openWorkbench();
  try {
    const commands = [
      // Chromium, bash
      `curl '${target.base}/api/items?page=2' \\\n  -H 'accept: application/json' \\\n  -H 'content-type: application/json' \\\n` +
        `  -b 'sid=abc; lang=zh' \\\n  --data-raw $'{"name":"it\\'s","n":1}' \\\n  --compressed`,
      // Chromium, Windows cmd
      `curl ^"${target.base}/api/form^" ^\n  -H ^"x-token: a^&b^" ^\n  --data-raw ^"a=1^&b=x^%^20y^"`,
      // Firefox, bash, one line
      `curl '${target.base}/api/put' -X PUT -H 'X-Mode: on' --data-raw 'plain text'`,
    ];
    for (const command of commands) {
      // What curl itself sends for the command...
      await run('bash', ['-c', command.replace(/ \^\n/g, ' \\\n').replace(/\^(.)/g, '$1')
        .replace(/^curl /, 'curl -s -o /dev/null ')]);
      const byCurl = composed(received[received.length - 1]);
      // ...and what the workbench sends once the command is pasted.
      await page.fill('#url', '');
      await pasteInto(page, '#url', command);
      const reply = await send(page);
      assert.equal(reply.code, 1, JSON.stringify(reply));
      const byWorkbench = composed(received[received.length - 1]);
      assert.deepEqual(byWorkbench, byCurl, command);
    }
    // Firefox's Windows form: plain quotes with doubled inner quotes.
    await pasteInto(page, '#url', `curl.exe "${target.base}/api/json" -H "Content-Type: application/json" --data-raw "{""k"":""v""}"`);
    assert.equal(await page.inputValue('#url'), `${target.base}/api/json`);
    assert.equal(await page.inputValue('#param'), '{"k":"v"}');
    assert.equal(await page.inputValue('#httpcontenttype_select_2'), 'application/json');
    assert.equal(await page.inputValue('#seltype'), 'post');
    // -k, a proxy and form fields are carried over or explained.
    await pasteInto(page, '#url', `curl -k -x http://127.0.0.1:3128 -F 'a=1' -F 'f=@/tmp/x.bin' ${target.base}/up`);
    assert.equal(await page.inputValue('#proxy'), '127.0.0.1:3128');
    assert.match(await page.locator('#importnotes').textContent(), /证书总是会校验/);
    assert.deepEqual(await page.$$eval('table.kv-editor[data-editor="formdata"] tr.kv-row',
      (rows) => rows.map((r) => [r.querySelector('.kv-key').value, r.querySelector('.kv-type').value])), [['a', 'text'], ['f', 'file']]);
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('复制为 cURL: the exported command delivers what the workbench sends; snippets for six languages', async () => {
  const page = await openWorkbench();
  try {
    const envName = `snip${Date.now()}`;
    await fetch(`${BASE_URL}/tool/ajaxaddenv`, { method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: `name=${envName}` });
    const names = await (await fetch(`${BASE_URL}/tool/ajaxgetenvname`)).json();
    const id = String(names.data.envname.find((e) => e.name === envName).id);
    await fetch(`${BASE_URL}/tool/ajaxupdateenv`, { method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ envnamesel: id, envkey: 'who', envvalue: 'w o' }).toString() });
    await page.click('#refreshenv');
    await page.waitForFunction((v) => [...document.querySelectorAll('#newenv option')].some((o) => o.value === v), id);

    const cases = [
      { kind: '1', parms: 'a=1&b=%E4%B8%AD&c={{who}}', header: 'X-One: 1\nCookie: h=1', ck: 'c1=v1; c2=v2' },
      { kind: '2', ct: 'application/json', parms: '{"q":"it\'s {{who}}"}', header: 'X-Two: {{who}}', ck: '' },
    ];
    for (const c of cases) {
      await page.fill('#url', `${target.base}/exp/{{who}}?x=1`);
      await page.check(`input[name="httpcontenttype"][value="${c.kind}"]`);
      if (c.ct) await page.selectOption('#httpcontenttype_select_2', c.ct);
      await page.fill('#param', c.parms);
      await page.click('a[data-pane="#headerpane"]');
      await page.fill('#header', c.header);
      await page.click('a[data-pane="#cookiepane"]');
      await page.fill('#ck', c.ck);
      await page.click('a[data-pane="#bodypane"]');
      await page.selectOption('#newenv', id);
      await send(page);
      const byWorkbench = composed(received[received.length - 1]);

      await page.click('#curlexport');
      await page.waitForFunction(() => document.querySelector('#snippetcode').value.startsWith('curl'));
      if (!(await page.isChecked('#snippetsubst'))) {
        // Left as placeholders first...
        assert.match(await page.inputValue('#snippetcode'), /\{\{who\}\}/);
        await page.check('#snippetsubst');
        await page.waitForFunction(() => !document.querySelector('#snippetcode').value.includes('{{who}}'));
      }
      const command = await page.inputValue('#snippetcode');
      await run('bash', ['-c', command.replace(/^curl /, 'curl -s -o /dev/null ')]);
      assert.deepEqual(composed(received[received.length - 1]), byWorkbench, command);
      await page.click('#snippetmodal button.close');
      await page.waitForSelector('#snippetmodal', { state: 'hidden' });
    }

    // The six languages, each naming the address.
    await page.click('#snippetopen');
    for (const [value, mark] of [['shell:curl', 'curl'], ['python:requests', 'import requests'], ['javascript:fetch', 'fetch('],
      ['go:native', 'net/http'], ['java:okhttp', 'OkHttpClient'], ['php:curl', 'curl_init']]) {
      await page.selectOption('#snippettarget', value);
      await page.waitForFunction((m) => document.querySelector('#snippetcode').value.includes(m), mark);
      assert.ok((await page.inputValue('#snippetcode')).includes(`${target.base}/exp/`), value);
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('collections: imported requests are sent as written; an exported collection runs in newman and makes the same requests', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wm-collection-'));
  const page = await openWorkbench();
  try {
    const collection = {
      info: { name: 'demo', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
      item: [
        { name: 'folder', item: [
          { name: 'json', request: { method: 'POST', url: { raw: '{{host}}/col/json?q=1' },
            header: [{ key: 'Content-Type', value: 'application/json' }, { key: 'X-Off', value: '1', disabled: true }],
            body: { mode: 'raw', raw: '{"a":[1,2]}' } } },
        ] },
        { name: 'form', request: { method: 'PUT', url: '{{host}}/col/form',
          body: { mode: 'urlencoded', urlencoded: [{ key: 'a', value: 'x y' }, { key: 'b', value: '&' }] } } },
        { name: 'auth', request: { method: 'GET', url: '{{host}}/col/auth', auth: { type: 'bearer', bearer: [{ key: 'token', value: 't0k' }] } } },
      ],
    };
    const environment = { name: `colenv${Date.now()}`, values: [{ key: 'host', value: target.base, enabled: true }, { key: 'off', value: 'x', enabled: false }] };
    fs.writeFileSync(path.join(dir, 'demo.json'), JSON.stringify(collection));
    fs.writeFileSync(path.join(dir, 'env.json'), JSON.stringify(environment));

    await page.setInputFiles('#collectionfile', [path.join(dir, 'demo.json'), path.join(dir, 'env.json')]);
    await page.waitForFunction(() => /个变量/.test(document.querySelector('#importnotes').textContent)
      && /3 个请求/.test(document.querySelector('#importnotes').textContent));
    await page.waitForFunction(() => document.querySelectorAll('#tableHistory td.addr').length >= 3);
    assert.deepEqual((await page.locator('#tableHistory td.addr').allTextContents()).slice(0, 3),
      ['{{host}}/col/json?q=1', '{{host}}/col/form', '{{host}}/col/auth']);
    const envId = await page.evaluate((n) => [...document.querySelectorAll('#newenv option')].find((o) => o.textContent === n).value, environment.name);

    // Each imported entry, refilled and sent in the imported environment,
    // reaches the target as the collection describes it.
    const sent = [];
    const cells = (await page.$$('#tableHistory td.addr')).slice(0, 3);  // each send adds a row on top
    for (const cell of cells) {
      await cell.click();
      await page.selectOption('#newenv', envId);
      await send(page);
      sent.push(composed(received[received.length - 1]));
    }
    assert.deepEqual(sent.map((s) => [s.method, s.url, s.body]), [
      ['POST', '/col/json?q=1', '{"a":[1,2]}'], ['PUT', '/col/form', 'a=x%20y&b=%26'], ['GET', '/col/auth', '']]);
    assert.equal(sent[0].headers['content-type'], 'application/json');
    assert.equal(sent[0].headers['x-off'], undefined);
    assert.equal(sent[1].headers['content-type'], 'application/x-www-form-urlencoded');
    assert.equal(sent[2].headers.authorization, 'Bearer t0k');

    // Export the search result and the environment; newman runs them.
    const exported = await (await fetch(`${BASE_URL}/tool/ajaxexportcollection?s=/col/`)).json();
    assert.equal(exported.code, 1);
    assert.equal(exported.data.item.length, 3);
    const envExport = await (await fetch(`${BASE_URL}/tool/ajaxexportenv?id=${envId}`)).json();
    assert.deepEqual(envExport.data.values.map((v) => [v.key, v.value]), [['host', target.base]]);
    fs.writeFileSync(path.join(dir, 'out.json'), JSON.stringify(exported.data));
    fs.writeFileSync(path.join(dir, 'outenv.json'), JSON.stringify(envExport.data));
    const start = received.length;
    await run(process.execPath, [NEWMAN, 'run', path.join(dir, 'out.json'), '-e', path.join(dir, 'outenv.json'),
      '--disable-unicode', '--reporters', 'cli']).catch((e) => { throw new Error(`newman: ${e.message}\n${e.stdout}`); });
    const byNewman = received.slice(start).map(composed);
    assert.deepEqual(byNewman.map((s) => [s.method, s.url, s.body]).sort(), sent.map((s) => [s.method, s.url, s.body]).sort());
    for (const n of byNewman) {
      const w = sent.find((s) => s.url === n.url);
      assert.deepEqual(n.headers, w.headers, n.url);
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
