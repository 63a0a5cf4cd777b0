'use strict';
// Request workbench in a real browser against the real binary and a local
// target server started here: composing and sending requests (form rows,
// cookie rows, multipart with a file uploaded by the page), the Pretty/Raw/
// Preview views and their formatting, the status line and header report,
// refilling the composer from the history, paging and deleting history
// entries, environment substitution, the address parameters, the heights
// that follow the window and the divider, and a load test over /tool/inter.
// Writes a 1366x768 screenshot 'post.png' for review (WICKMERE_SCREENSHOTS,
// default a folder under the system temporary folder).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { BASE_URL, openPage, alertAfterClick, postForm, useServerAndBrowser } = require('./harness');

const SHOTS = process.env.WICKMERE_SCREENSHOTS || path.join(os.tmpdir(), 'wickmere-screenshots');
const LONG_HTML = `<div>${'<p>x</p>'.repeat(2000)}</div>`;
const MARKUP = '<h1 id="injected">from the target</h1><script>window.parent.pwned = 1;' +
  "fetch('/tool/ajaxaddenv', { method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'name=fromframe' });</script>";
// Bodies the target answers at /fmt/<name>.
const BODIES = {
  oneline: '{"a":1,"b":[true,"<i>x</i>"],"c":{"d":null}}',
  multiline: '{\n  "a": 1\n}',
  html: '<div><p>one</p><ul><li>two</li></ul></div>',
  long: LONG_HTML,
  markup: MARKUP,
  plain: 'just text',
};

let target;
let base;            // http://127.0.0.1:<target port>
const received = []; // requests the target has seen: { method, url, headers, body (Buffer) }

function startTarget() {
  return new Promise((resolve) => {
    const srv = http.createServer((req, res) => {
      const chunks = [];
      req.on('data', (d) => chunks.push(d));
      req.on('end', () => {
        const body = Buffer.concat(chunks);
        received.push({ method: req.method, url: req.url, headers: req.headers, body });
        const fmt = /^\/fmt\/(\w+)$/.exec(req.url);
        if (fmt && BODIES[fmt[1]] !== undefined) {
          res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'X-Mark': '<b>head</b>' });
          res.end(BODIES[fmt[1]]);
          return;
        }
        res.writeHead(req.url === '/missing' ? 404 : 200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ method: req.method, url: req.url, body: body.toString('latin1'), cookie: req.headers.cookie || '' }));
      });
    });
    srv.listen(0, '127.0.0.1', () => resolve(srv));
  });
}

const env = useServerAndBrowser({ before, after });

before(async () => {
  target = await startTarget();
  base = `http://127.0.0.1:${target.address().port}`;
});

after(async () => {
  if (target) target.close();
});

async function getJson(route, query) {
  const res = await fetch(`${BASE_URL}${route}?${new URLSearchParams(query)}`);
  return res.json();
}

// Every stored history entry, newest first, walking the pages.
async function allHistory() {
  const out = [];
  for (let id = ''; ;) {
    const page = (await getJson('/tool/ajaxhistory', { id, s: '' })).data;
    out.push(...(page.data || []));
    if (!page.isNext) return out;
    id = out[out.length - 1].uuid;
  }
}

// History entries are saved in the background; waits until `pred` holds.
async function historyUntil(pred) {
  for (let i = 0; i < 100; i++) {
    const all = await allHistory();
    if (pred(all)) return all;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('history never reached the expected state');
}

// Opens the workbench (with an optional query) once its first history page
// and its environment table are in.
async function openWorkbench(query = '') {
  const page = await openPage(env.browser.context);
  const history = page.waitForResponse((r) => r.url().includes('/tool/ajaxhistory'));
  const envs = page.waitForResponse((r) => r.url().endsWith('/tool/ajaxgetenv'));
  const res = await page.goto(`${BASE_URL}/tool/post${query}`, { waitUntil: 'load' });
  assert.equal(res.status(), 200);
  await history;
  await envs;
  await page.waitForSelector('#envdis tr', { state: 'attached' });
  return page;
}

function prettyText(page) {
  return page.evaluate(() => document.querySelector('#retpretty .CodeMirror').CodeMirror.getValue());
}

// Presses "提交" and waits until the page has shown the reply.
async function send(page) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/tool/ajaxpost'));
  await page.click('#subbtn');
  await answered;
  await page.waitForFunction(() => document.querySelector('#retpretty .CodeMirror').CodeMirror.getValue() !== '请求中....');
}

async function addRows(page, editor, rows) {
  const table = `table.kv-editor[data-editor="${editor}"]`;
  for (const [key, value] of rows) {
    await page.click(`${table} tr.template .tpl-key`);
    const row = page.locator(`${table} tr.kv-row`).last();
    await row.locator('.kv-key').fill(key);
    if (value !== undefined) await row.locator('.kv-value').fill(value);
  }
}

function editorRows(page, editor) {
  return page.$$eval(`table.kv-editor[data-editor="${editor}"] tr.kv-row`, (rows) => rows.map((r) => {
    const file = r.querySelector('.kv-type') && r.querySelector('.kv-type').value === 'file';
    return [r.querySelector('.kv-key').value, file ? `@${r.querySelector('.kv-path').value}` : r.querySelector('.kv-value').value];
  }));
}

function lastReceived(pathname) {
  const hits = received.filter((r) => r.url === pathname);
  return hits[hits.length - 1];
}

test('a POST with parameter and cookie rows: JSON in Pretty, status line, header report, history row, 生成文档', async () => {
  const page = await openWorkbench();
  try {
    assert.equal(await alertAfterClick(page, '#newword'), '请先请求接口,正确返回结果后才可以生成文档');
    assert.equal(await alertAfterClick(page, '#subbtn'), 'url 不能为空！');

    await page.fill('#url', `${base}/echo`);
    await page.selectOption('#httpcontenttype_select_1', 'kv');
    await addRows(page, 'param', [['a', 'a b'], ['b', 'x&y']]);
    await page.click('a[data-pane="#cookiepane"]');
    await page.check('input[name="requestradio_ck"][value="kv"]');
    await addRows(page, 'ck', [['sid', 'abc'], ['lang', 'zh']]);
    // "kvtoarea" beside a text area writes the joined rows into it.
    await page.check('input[name="requestradio_ck"][value="area"]');
    await page.click('.kvtoarea[data-editor="ck"]');
    assert.equal(await page.inputValue('#ck'), 'sid=abc;lang=zh');
    await page.check('input[name="requestradio_ck"][value="kv"]');
    await page.click('a[data-pane="#bodypane"]');
    await page.selectOption('#httpcontenttype_select_1', 'kvchuan');
    await page.click('.kvtoarea[data-editor="param"]');
    assert.equal(await page.inputValue('#param'), 'a=a%20b&b=x%26y');
    await page.fill('#param', 'not sent');
    await page.selectOption('#httpcontenttype_select_1', 'kv');
    await send(page);

    const got = lastReceived('/echo');
    assert.equal(got.method, 'POST');
    assert.equal(got.body.toString(), 'a=a%20b&b=x%26y');
    assert.deepEqual(got.headers.cookie.split('; ').sort(), ['lang=zh', 'sid=abc']);
    assert.equal(got.headers['content-type'], 'application/x-www-form-urlencoded');

    const reply = { method: 'POST', url: '/echo', body: 'a=a%20b&b=x%26y', cookie: got.headers.cookie };
    assert.equal(await prettyText(page), JSON.stringify(reply, null, 4));
    assert.equal(await page.inputValue('#outtype'), 'fjson');
    assert.equal(await page.locator('#retraw').textContent(), JSON.stringify(reply));
    assert.match(await page.locator('#retstatusdis').textContent(), /^Status:200 OK\u00a0\u00a0Time:\d+ ms$/);
    assert.equal(await page.locator('#retstatusdis span').evaluate((s) => getComputedStyle(s).color), 'rgb(0, 0, 255)');

    const report = await page.locator('#getresultheader').evaluate((d) => [...d.children].map((c) => c.textContent));
    assert.deepEqual(report.slice(0, 6), [
      `Request URL:${base}/echo`, 'Request Method:POST', 'Status Code:200 OK', 'Request Proto:HTTP/1.1', '\u00a0', 'Request Header',
    ]);
    assert.ok(report.includes('Content-Type:application/x-www-form-urlencoded'), report.join('\n'));
    assert.ok(report.includes('Response Header'));
    assert.deepEqual(await page.locator('#getresultheader b').allTextContents(),
      ['Request URL:', 'Request Method:', 'Status Code:', 'Request Proto:', 'Request Header', 'Response Header']);

    const top = page.locator('#tableHistory tr').first();
    assert.deepEqual(await top.locator('td').allTextContents(), ['POST', `${base}/echo`, '删除']);
    assert.equal(await top.locator('td.addr').getAttribute('cookcid'), 'kv');

    // A non-200 status is shown in red.
    await page.fill('#url', `${base}/missing`);
    await send(page);
    assert.match(await page.locator('#retstatusdis').textContent(), /^Status:404 Not Found/);
    assert.equal(await page.locator('#retstatusdis span').evaluate((s) => getComputedStyle(s).color), 'rgb(255, 0, 0)');

    // "生成文档" opens the document page of the last response.
    const md5 = await top.locator('td.addr').getAttribute('md5');
    assert.match(md5, /^[0-9a-f]{32}$/);
    const [doc] = await Promise.all([env.browser.context.waitForEvent('page'), page.click('#newword')]);
    assert.equal(doc.url(), `${BASE_URL}/tool/md?w=${md5}&a=1`);
    await doc.close();
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('a stored history row refills the composer, cookie rows rebuilt from "kv" mode', async () => {
  await historyUntil((all) => all.some((e) => e.base.requrl === `${base}/echo`));
  const page = await openWorkbench();
  try {
    await page.fill('#url', 'leftover');
    await page.locator('#tableHistory td.addr', { hasText: `${base}/echo` }).first().click();
    assert.equal(await page.inputValue('#url'), `${base}/echo`);
    assert.equal(await page.inputValue('#seltype'), 'post');
    assert.equal(await page.inputValue('#httpcontenttype_select_1'), 'kv');
    assert.deepEqual(await editorRows(page, 'param'), [['a', 'a b'], ['b', 'x&y']]);
    assert.equal(await page.isVisible('#paramarea'), false);
    assert.equal(await page.isChecked('input[name="requestradio_ck"][value="kv"]'), true);
    assert.deepEqual(await editorRows(page, 'ck'), [['sid', 'abc'], ['lang', 'zh']]);
    assert.equal(await page.isChecked('input[name="requestradio_header"][value="area"]'), true);
    assert.equal(await page.inputValue('#header'), 'Content-Type:application/x-www-form-urlencoded');

    // "清空表单" empties the fields and drops the rows.
    await page.locator('#btnbar .clearform').click();
    assert.equal(await page.inputValue('#url'), '');
    assert.deepEqual(await editorRows(page, 'ck'), []);
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('form-data: a file row uploads at once and the target receives its bytes', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wickmere-post-'));
  const bytes = Buffer.concat([Buffer.from('file head\n'), crypto.randomBytes(64), Buffer.from('\nfile tail')]);
  const file = path.join(dir, 'sample.bin');
  fs.writeFileSync(file, bytes);
  const page = await openWorkbench();
  try {
    await page.fill('#url', `${base}/multipart`);
    await page.check('input[name="httpcontenttype"][value="3"]');
    await addRows(page, 'formdata', [['note', 'hi'], ['upload']]);
    const row = page.locator('table.kv-editor[data-editor="formdata"] tr.kv-row').last();
    await row.locator('.kv-type').selectOption('file');
    assert.equal(await row.locator('.kv-value').isVisible(), false);
    // No file chosen yet: nothing is sent.
    const before = received.length;
    assert.equal(await alertAfterClick(page, '#subbtn'), '请上传要提交的文件');
    assert.equal(received.length, before);

    await row.locator('.kv-file').setInputFiles(file);
    await page.waitForFunction(() => [...document.querySelectorAll('table.kv-editor[data-editor="formdata"] .kv-path')].pop().value !== '');
    assert.equal(await row.locator('.kv-path').inputValue(), './upload/sample.bin');
    assert.deepEqual(fs.readFileSync(path.join(env.server.workDir, 'upload', 'sample.bin')), bytes);
    await send(page);

    const got = lastReceived('/multipart');
    assert.match(got.headers['content-type'], /^multipart\/form-data; boundary=/);
    assert.ok(got.body.includes(bytes), 'the file part carries the file bytes');
    assert.match(got.body.toString('latin1'), /name="upload"; filename="\.\/upload\/sample\.bin"/);
    assert.match(got.body.toString('latin1'), /name="note"\r\n\r\nhi\r\n/);
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the Content-Type line follows the body kind until the user edits it; form-data values go out as typed', async () => {
  const page = await openWorkbench();
  try {
    const header = () => page.inputValue('#header');
    const steps = [  // action, header text after it
      [() => page.check('input[name="httpcontenttype"][value="2"]'), 'Content-Type:application/json'],
      [() => page.selectOption('#httpcontenttype_select_2', 'text/plain'), 'Content-Type:text/plain'],
      [() => page.selectOption('#httpcontenttype_select_2', 'custom'), 'Content-Type:text/plain'],
      [() => page.selectOption('#httpcontenttype_select_2', 'application/xml'), 'Content-Type:application/xml'],
      [() => page.check('input[name="httpcontenttype"][value="3"]'), 'Content-Type:multipart/form-data'],
      [() => page.check('input[name="httpcontenttype"][value="1"]'), 'Content-Type:application/x-www-form-urlencoded'],
    ];
    assert.equal(await header(), 'Content-Type:application/x-www-form-urlencoded');
    for (const [act, want] of steps) {
      await act();
      assert.equal(await header(), want);
    }

    // Raw JSON goes out labelled as JSON.
    await page.fill('#url', `${base}/rawjson`);
    await page.check('input[name="httpcontenttype"][value="2"]');
    await page.selectOption('#httpcontenttype_select_2', 'application/json');
    await page.fill('#param', '{"k":"中文"}');
    await send(page);
    let got = lastReceived('/rawjson');
    assert.equal(got.headers['content-type'], 'application/json');
    assert.equal(got.body.toString(), '{"k":"中文"}');

    // Form data: its own multipart type with a boundary, values as typed.
    await page.fill('#url', `${base}/typed`);
    await page.check('input[name="httpcontenttype"][value="3"]');
    const typed = 'a b %20 中文 +=/?';
    await addRows(page, 'formdata', [['note', typed]]);
    await send(page);
    got = lastReceived('/typed');
    const ctype = got.headers['content-type'];
    assert.match(ctype, /^multipart\/form-data; boundary=\w+$/);
    const boundary = ctype.split('boundary=')[1];
    assert.equal(got.body.toString(), `--${boundary}\r\nContent-Disposition: form-data; name="note"\r\n\r\n${typed}\r\n--${boundary}--\r\n`);
    // The stored row gives the value back as typed.
    const top = page.locator('#tableHistory td.addr').first();
    await page.locator('#btnbar .clearform').click();
    await top.click();
    assert.deepEqual(await editorRows(page, 'formdata'), [['note', typed]]);

    // Once the user has written the line, it stays theirs.
    await page.click('a[data-pane="#headerpane"]');
    await page.fill('#header', 'Content-Type:text/csv\nX-A:1');
    await page.click('a[data-pane="#bodypane"]');
    await page.check('input[name="httpcontenttype"][value="1"]');
    await page.check('input[name="httpcontenttype"][value="2"]');
    assert.equal(await header(), 'Content-Type:text/csv\nX-A:1');
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('history search finds an address by the text the page shows', async () => {
  const shown = `${base}/搜索/echo?q=中文`;
  assert.equal((await postForm('/tool/ajaxpost', {
    url: shown, seltype: 'get', cy: '1', newenv: '-1', code: 'utf8', jieya: '1',
  })).code, 1);
  await historyUntil((all) => all.some((e) => e.base.requrl === shown));
  const page = await openWorkbench();
  try {
    for (const search of ['搜索', 'q=中文']) {
      await page.fill('#loadsearchinput', search);
      const listed = page.waitForResponse((r) => r.url().includes('/tool/ajaxhistory'));
      await page.press('#loadsearchinput', 'Enter');
      await listed;
      await page.waitForFunction(() => document.querySelectorAll('#tableHistory tr').length > 0);
      assert.deepEqual(await page.locator('#tableHistory td.addr').allTextContents(), [shown], search);
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('history pages of 30 with "加载更多", and deleting a row', async () => {
  for (let i = 0; i < 32; i++) {
    const r = await postForm('/tool/ajaxpost', {
      url: `${base}/page/${i}`, seltype: 'get', cy: '1', newenv: '-1', code: 'utf8', jieya: '1',
    });
    assert.equal(r.code, 1);
  }
  const all = await historyUntil((list) => list.filter((e) => e.base.requrl.startsWith(`${base}/page/`)).length === 32);
  assert.ok(all.length > 30 && all.length <= 60);
  const page = await openWorkbench();
  try {
    const rows = page.locator('#tableHistory tr');
    assert.equal(await rows.count(), 30);
    assert.equal(await rows.first().locator('td.addr').textContent(), `${base}/page/31`);
    assert.equal(await page.isVisible('#loadmore'), true);
    assert.equal(await page.locator('#loadmore').textContent(), '加载更多');
    await page.click('#loadmore');
    await page.waitForFunction((n) => document.querySelectorAll('#tableHistory tr').length === n, all.length);
    assert.equal(await page.isVisible('#loadmore'), false);
    assert.deepEqual(await page.$$eval('#tableHistory tr', (trs) => trs.map((t) => t.getAttribute('data-uuid'))),
      all.map((e) => e.uuid));

    // A search lists matches only and offers no more pages.
    await page.fill('#loadsearchinput', '/page/1');
    await page.press('#loadsearchinput', 'Enter');
    await page.waitForFunction(() => document.querySelectorAll('#tableHistory tr').length === 11);
    assert.equal(await page.isVisible('#loadmore'), false);
    await page.click('#refeshhistory');
    await page.waitForFunction(() => document.querySelectorAll('#tableHistory tr').length === 30);
    assert.equal(await page.inputValue('#loadsearchinput'), '');

    const first = rows.first();
    const uuid = await first.getAttribute('data-uuid');
    await first.locator('.op-toggle').click();
    assert.equal(await first.locator('.op-toggle').getAttribute('title'), '更多操作');
    const deleted = page.waitForResponse((r) => r.url().includes('/tool/ajaxdelhistory'));
    await first.locator('.delhistory', { hasText: '删除' }).click();
    await deleted;
    await first.waitFor({ state: 'hidden' });
    assert.ok(!(await allHistory()).some((e) => e.uuid === uuid));
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('an environment chosen on the page is substituted into the request', async () => {
  assert.equal((await postForm('/tool/ajaxaddenv', { name: 'dev <b>本地</b>' })).code, 1);
  const envs = (await getJson('/tool/ajaxgetenvname', {})).data.envname;
  const id = String(envs[envs.length - 1].id);
  assert.equal((await postForm('/tool/ajaxupdateenv', { envnamesel: id, envkey: 'host', envvalue: base.slice(7) })).code, 1);
  assert.equal((await postForm('/tool/ajaxupdateenv', { envnamesel: id, envkey: 'who', envvalue: '<i>me</i>' })).code, 1);

  const page = await openWorkbench();
  try {
    assert.deepEqual(await page.$$eval('#envdis tr', (r) => r.map((tr) => tr.textContent)), ['暂无配置']);
    await page.click('a[data-pane="#envpane"]');
    const loaded = page.waitForResponse((r) => r.url().endsWith('/tool/ajaxgetenv'));
    await page.selectOption('#getenvcontent', id);
    await loaded;
    await page.waitForFunction(() => document.querySelectorAll('#envdis tr').length === 2);
    assert.equal(await page.inputValue('#newenv'), id);
    assert.equal(await page.locator(`#newenv option[value="${id}"]`).textContent(), 'dev <b>本地</b>');
    assert.deepEqual(await page.$$eval('#envdis tr', (r) => r.map((tr) => [...tr.cells].map((c) => c.textContent))),
      [['host', base.slice(7)], ['who', '<i>me</i>']]);
    assert.equal(await page.locator('#envdis i, #newenv b').count(), 0);

    await page.fill('#url', 'http://{{host}}/env');
    await page.selectOption('#seltype', 'put');
    await page.fill('#param', 'user={{who}}');
    await send(page);
    const got = lastReceived('/env');
    assert.equal(got.method, 'PUT');
    assert.equal(got.body.toString(), 'user=<i>me</i>');

    // The refresh icon reloads both selects and goes back to "No Environment".
    await page.click('#refreshenv');
    await page.waitForFunction(() => document.querySelector('#envdis').textContent === '暂无配置');
    assert.equal(await page.inputValue('#getenvcontent'), '-1');
    assert.equal(await page.inputValue('#newenv'), '-1');
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('heights follow the window and dragging the divider resizes both columns', async () => {
  const page = await openWorkbench();
  try {
    await page.setViewportSize({ width: 1366, height: 900 });
    const heights = () => page.evaluate(() => ['#historybox', '#postright', '#postdivider'].map((id) => $(id).height()));
    assert.deepEqual(await heights(), [900 - 139, 900 - 90, 900 - 100]);
    await page.setViewportSize({ width: 1366, height: 560 });
    await page.waitForFunction(() => $('#postright').height() === 500);
    assert.deepEqual(await heights(), [500, 500, 500]);

    const box = await page.locator('#postdivider').boundingBox();
    await page.mouse.move(box.x + 4, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(500, box.y + 100);
    await page.mouse.up();
    const [left, right, windowWidth] = await page.evaluate(() => [$('#postleft').outerWidth(), $('#postright').outerWidth(), $(window).width()]);
    // The pointer moved to x 500 holding the divider 4 px (give or take the
    // pixel rounding of the pointer) right of its edge.
    assert.ok(Math.abs(left - 496) <= 1, `left column ${left}`);
    assert.ok(Math.abs(right - (windowWidth - left - 50)) <= 1, `right column ${right}`);
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('address parameters fill the composer', async () => {
  const cases = [
    {
      query: `?u=${encodeURIComponent(`${base}/a?x=1`)}&m=GET`,
      want: { url: `${base}/a?x=1`, seltype: 'get', param: '', ck: '', proxy: '', header: 'Content-Type:application/x-www-form-urlencoded' },
    },
    {
      query: '?u=%u4F60%u597D%20a&p=a%3D1%26b%3D2&c=k%3Dv&px=10.0.0.1%3A8080&h=X-A%3A1&m=Delete',
      want: { url: '你好 a', seltype: 'delete', param: 'a=1&b=2', ck: 'k=v', proxy: '10.0.0.1:8080', header: 'X-A:1' },
    },
  ];
  for (const c of cases) {
    const page = await openWorkbench(c.query);
    try {
      const got = {};
      for (const id of Object.keys(c.want)) got[id] = await page.inputValue(`#${id}`);
      assert.deepEqual(got, c.want, c.query);
      assert.equal(await page.isChecked('input[name="requestradio_ck"][value="area"]'), true);
      assert.equal(await page.isChecked('input[name="requestradio_header"][value="area"]'), true);
      assert.deepEqual(page.problems, []);
    } finally {
      await page.close();
    }
  }
});

test('response formatting; markup stays text and the Preview frame runs no script', async () => {
  const page = await openWorkbench();
  try {
    await page.selectOption('#seltype', 'get');
    const cases = [
      { name: 'oneline', type: 'fjson', pretty: JSON.stringify(JSON.parse(BODIES.oneline), null, 4) },
      { name: 'multiline', type: 'ftext', pretty: BODIES.multiline },
      { name: 'plain', type: 'ftext', pretty: BODIES.plain },
      { name: 'html', type: 'fhtml', pretty: '<div>\n  <p>one</p>\n  <ul>\n    <li>two</li>\n  </ul>\n</div>' },
      { name: 'long', type: 'fhtml', pretty: LONG_HTML },
    ];
    for (const c of cases) {
      await page.fill('#url', `${base}/fmt/${c.name}`);
      await send(page);
      assert.equal(await page.inputValue('#outtype'), c.type, c.name);
      assert.equal(await prettyText(page), c.pretty, c.name);
      assert.equal(await page.locator('#retraw').textContent(), BODIES[c.name], c.name);
    }

    await page.fill('#url', `${base}/fmt/markup`);
    await send(page);
    assert.equal(await page.inputValue('#outtype'), 'fhtml');
    assert.match(await prettyText(page), /<script>\s*window\.parent\.pwned = 1;/);
    await page.click('#viewmode .btn[data-view="raw"]');
    assert.equal(await page.isVisible('#outtype'), false);
    assert.equal(await page.locator('#retraw').textContent(), MARKUP);
    await page.click('a[data-pane="#resheaders"]');
    assert.ok((await page.locator('#getresultheader').textContent()).includes('X-Mark:<b>head</b>'));
    assert.equal(await page.locator('#injected').count(), 0);
    assert.equal(await page.locator('#getresultheader b').count(), 6);
    await page.click('a[data-pane="#resbody"]');

    await page.click('#viewmode .btn[data-view="preview"]');
    const frame = page.frameLocator('#retpreview');
    assert.equal(await frame.locator('#injected').textContent(), 'from the target');
    assert.equal(await page.locator('#retpreview').getAttribute('sandbox'), '');
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    const names = (await getJson('/tool/ajaxgetenvname', {})).data.envname.map((e) => e.name);
    assert.ok(!names.includes('fromframe'));

    await page.click('#viewmode .btn[data-view="pretty"]');
    assert.equal(await page.isVisible('#outtype'), true);
    assert.match(await prettyText(page), /<h1 id="injected">/);
    assert.deepEqual(page.problems, []);

    await page.setViewportSize({ width: 1366, height: 768 });
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, 'post.png') });
  } finally {
    await page.close();
  }
});

test('a load test of 50 requests at concurrency 5 ends with the report', async () => {
  const page = await openWorkbench();
  try {
    await page.locator('#getresult p', { hasText: '接入成功！！！' }).waitFor({ state: 'attached' });
    await page.click('#testing');
    assert.equal(await page.isVisible('#yltest'), true);
    assert.equal(await page.isVisible('#resultpanel'), false);
    assert.equal(await alertAfterClick(page, '#wsdosend'), 'url 不能为空！');

    await page.fill('#url', `${base}/load`);
    await page.selectOption('#seltype', 'get');
    await page.fill('#num', '5');
    await page.fill('#num_c', '10');
    assert.equal(await alertAfterClick(page, '#wsdosend'), '并发数不能小于请求数');

    const before = received.filter((r) => r.url === '/load').length;
    await page.fill('#num', '50');
    await page.fill('#num_c', '5');
    // A local run can end within milliseconds, so the button's states are
    // recorded as they happen rather than read afterwards.
    await page.evaluate(() => {
      const button = document.querySelector('#wsdosend');
      window.buttonStates = [];
      new MutationObserver(() => window.buttonStates.push([button.textContent, button.disabled]))
        .observe(button, { attributes: true, childList: true, characterData: true, subtree: true });
    });
    await page.click('#wsdosend');
    await page.waitForFunction(() => document.querySelector('#wsdosend').textContent === '发起压力测试', null, { timeout: 60000 });
    const states = await page.evaluate(() => window.buttonStates);
    assert.ok(states.some(([label, disabled]) => label === '请等待执行完，在进行下次测试' && disabled),
      `the button is disabled and relabelled while the test runs: ${JSON.stringify(states)}`);
    assert.equal(await page.isDisabled('#wsdosend'), false);
    const report = await page.locator('#getresult').textContent();
    assert.match(report, /^命令行参数参考： -c 5 -n 50 /);
    assert.match(report, /Success Num:50Fail Num:0/);
    assert.match(report, /100%/);
    assert.ok(await page.locator('#getresult br').count() > 0, 'the report is rendered as HTML');
    assert.equal(received.filter((r) => r.url === '/load').length - before, 50);

    await page.click('#apidisplay');
    assert.equal(await page.isVisible('#yltest'), false);
    assert.equal(await page.isVisible('#btnbar'), true);
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});
