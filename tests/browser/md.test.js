'use strict';
// The markdown editor page in a real browser against the real binary: the
// built-in template on first open and its preview, the text kept in local
// storage across a reload, API documents built from history entries that a
// local target server answered (the whole editor text compared), an unknown
// entry leaving the editor alone, stored markup that must not run in the
// preview, the Markdown and HTML downloads, and the two sides scrolling
// together. Writes a 1366x768 screenshot md.png for review
// (WICKMERE_SCREENSHOTS, default a folder under the system temporary folder).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { BASE_URL, openPage, postForm, useServerAndBrowser } = require('./harness');

const SHOTS = process.env.WICKMERE_SCREENSHOTS || path.join(os.tmpdir(), 'wickmere-screenshots');

const HEAD =
  '|字段名称       |字段说明         |类型            |必填            |备注     |\n' +
  '| -------------|:--------------:|:--------------:|:--------------:| ------:|\n';
const row = (name) => `|${name}||string|Y|-|\n`;
const JSON_BODY = '{"ok":true,"data":{"id":7,"tags":[{"name":"n","ok":false}]}}';

let target;
let targetUrl;

// The local target of the submissions: /json answers a JSON object, every
// other path plain text.
function startTarget() {
  return new Promise((resolve) => {
    const srv = http.createServer((req, res) => {
      req.resume();
      req.on('end', () => {
        const json = req.url.startsWith('/json');
        res.writeHead(200, { 'Content-Type': json ? 'application/json' : 'text/plain' });
        res.end(json ? JSON_BODY : 'plain words');
      });
    });
    srv.listen(0, '127.0.0.1', () => resolve(srv));
  });
}

const env = useServerAndBrowser({ before, after });

before(async () => {
  target = await startTarget();
  targetUrl = `http://127.0.0.1:${target.address().port}`;
});

after(async () => {
  if (target) {
    target.closeAllConnections();
    await new Promise((resolve) => target.close(resolve));
  }
});

// Sends one request through /tool/ajaxpost and returns its request key once
// the history holds the entry (the history is written in the background).
async function submit(fields) {
  const form = {
    url: '', seltype: 'get', parms: '', ck: '', header: '', proxy: '', code: 'utf8', cy: '1', ct: '',
    bkv: 'kv', hcid: 'area', cookcid: 'area', jieya: '1', newenv: '-1', ...fields,
  };
  const reply = await postForm('/tool/ajaxpost', form);
  assert.equal(reply.code, 1, JSON.stringify(reply));
  const key = reply.data.md5uuid;
  for (let i = 0; i < 100; i++) {
    if ((await postForm('/tool/ajaxMd', { w: key })).data !== null) return key;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`history entry ${key} was not saved`);
}

const editorText = (page) => page.evaluate(() => document.querySelector('.CodeMirror').CodeMirror.getValue());
const preview = (page) => page.frame({ url: /\/static\/mkd\/preview\.html$/ });

// Opens the page and waits until it has settled: no request of the page
// under way (the history document arrived and was handled), and the editor
// text rendered into the preview and saved.
async function openMd(query = '') {
  const page = await openPage(env.browser.context);
  const res = await page.goto(`${BASE_URL}/tool/md${query}`, { waitUntil: 'load' });
  assert.equal(res.status(), 200);
  await page.waitForFunction(() => {
    const frame = document.getElementById('preview').contentDocument;
    const shown = frame && frame.getElementById('container');
    return window.jQuery.active === 0 && shown && shown.childElementCount > 0 &&
      localStorage.getItem('voravid') === document.querySelector('.CodeMirror').CodeMirror.getValue();
  });
  return page;
}

test('first open shows the template with the page title, renders it, and keeps edits across a reload', async () => {
  let page = await openMd();
  try {
    const title = await page.title();
    assert.equal(title, '在线编写markdown,预览,导出在线工具-wickmere');
    const text = await editorText(page);
    assert.ok(text.startsWith(`## 接口名称\n\n${title}\n\n### 1) 请求地址\n\n${title}\n\n`), text);
    for (const head of ['### 2) 调用方式：HTTP post', '#### GET参数:', '#### POST参数:', '### 5) 请求返回结果:', '### 6) 请求返回结果参数说明:']) {
      assert.ok(text.includes(`\n${head}\n`), head);
    }
    const frame = preview(page);
    assert.equal(await frame.title(), 'Voravid Preview');
    const heads = await frame.$$eval('#container h2, #container h3', (hs) => hs.map((h) => h.textContent));
    assert.deepEqual(heads.slice(0, 2), ['接口名称', '1) 请求地址']);
    assert.equal(await frame.$$eval('#container table', (t) => t.length), 3);
    assert.ok(await frame.$$eval('#container pre code span[class^="hljs-"]', (s) => s.length) > 0);
    await page.setViewportSize({ width: 1366, height: 768 });
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, 'md.png') });

    // The user types at the end; the preview follows and the text is kept.
    await page.click('.CodeMirror');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('\n\n新的段落 **加粗**');
    await frame.waitForSelector('#container strong');
    assert.equal(await frame.textContent('#container strong'), '加粗');
    const edited = await editorText(page);
    assert.ok(edited.endsWith('\n\n新的段落 **加粗**'));
    assert.deepEqual(page.problems, []);

    await page.close();

    page = await openMd();
    assert.equal(await editorText(page), edited);
    assert.equal(await preview(page).textContent('#container strong'), '加粗');
  } finally {
    await page.close();
  }
});

test('documents built from history entries', async () => {
  const cases = [
    {
      name: 'JSON object parameters and a JSON object response',
      fields: { url: `${targetUrl}/json`, seltype: 'post', parms: '{"a":1,"b":"x"}', cy: '2', ct: 'application/json' },
      expected: (url) => `\n\n## 接口名称\n\n### 1) 请求地址\n\n>${url}\n\n### 2) 调用方式：HTTP post\n\n` +
        '### 3) 接口描述：\n\n* 接口描述详情\n\n### 4) 请求参数:\n\n' +
        '\n\n```\n{\n    "a": 1,\n    "b": "x"\n}\n```\n' +
        `\n#### POST参数:\n${HEAD}${row('a')}${row('b')}\n` +
        '\n\n### 5) 请求返回结果:\n\n```\n' +
        '{\n    "ok": true,\n    "data": {\n        "id": 7,\n        "tags": [\n            {\n' +
        '                "name": "n",\n                "ok": false\n            }\n        ]\n    }\n}' +
        '\n```\n\n\n' +
        `### 6) 请求返回结果参数说明:\n${HEAD}${row('ok')}${row('data')}${row('id')}${row('tags')}${row('name')}\n`,
    },
    {
      name: 'GET query, no parameters, a plain text response',
      fields: { url: `${targetUrl}/text?x=1&y=2`, seltype: 'get' },
      expected: (url) => `\n\n## 接口名称\n\n### 1) 请求地址\n\n>${url}\n\n### 2) 调用方式：HTTP get\n\n` +
        '### 3) 接口描述：\n\n* 接口描述详情\n\n### 4) 请求参数:\n\n' +
        `#### GET参数:\n${HEAD}${row('x')}${row('y')}\n` +
        '\n\n### 5) 请求返回结果:\n\n```\nplain words\n```\n\n\n',
    },
  ];
  for (const c of cases) {
    const key = await submit(c.fields);
    const page = await openMd(`?w=${key}&a=1`);
    try {
      assert.equal(await editorText(page), c.expected(c.fields.url), c.name);
      assert.equal(await preview(page).$eval('#container blockquote', (q) => q.textContent.trim()), c.fields.url);
      assert.deepEqual(page.problems, [], c.name);
    } finally {
      await page.close();
    }
  }
});

test('an unknown entry leaves the editor as it was', async () => {
  let page = await openMd();
  const before = await editorText(page);
  await page.close();
  page = await openMd(`?w=${'0'.repeat(32)}&a=1`);
  try {
    assert.equal(await editorText(page), before);
  } finally {
    await page.close();
  }
});

test('markup stored in an address does not run in the preview', async () => {
  const url = `${targetUrl}/text?q=<img src=x onerror="parent.ranStored=1">`;
  const key = await submit({ url });
  const page = await openMd(`?w=${key}`);
  try {
    assert.ok((await editorText(page)).includes(`\n\n>${url}\n\n`));
    const frame = preview(page);
    // The image is kept, without its handler; wait until it has failed to load.
    await frame.waitForFunction(() => {
      const img = document.querySelector('#container blockquote img');
      return img && img.complete;
    });
    assert.equal(await frame.$eval('#container blockquote img', (img) => img.hasAttribute('onerror')), false);
    assert.equal(await page.evaluate(() => window.ranStored), undefined);
  } finally {
    await page.close();
  }
});

test('Markdown and HTML downloads', async () => {
  const page = await openMd();
  try {
    const download = async (button) => {
      const [dl] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
      return { name: dl.suggestedFilename(), text: fs.readFileSync(await dl.path(), 'utf8') };
    };
    const md = await download('#downmd');
    assert.equal(md.name, 'mark.md');
    assert.equal(md.text, await editorText(page));

    const html = await download('#downhtml');
    assert.equal(html.name, 'mark.html');
    assert.ok(html.text.startsWith('<!doctype html>'), html.text.slice(0, 40));
    assert.equal(/<script/i.test(html.text), false);
    assert.equal(/<link/i.test(html.text), false);
    assert.equal((html.text.match(/<style>/g) || []).length, 1);
    for (const sheet of ['style.css', 'github.css', 'preview.css']) {
      const css = await (await fetch(`${BASE_URL}/static/mkd/css/${sheet}`)).text();
      assert.ok(html.text.includes(css), sheet);
    }
    assert.ok(html.text.includes('<title>Voravid Preview</title>'));
    assert.ok(html.text.includes('<h2'));
  } finally {
    await page.close();
  }
});

test('scrolling either side moves the other to the same relative position', async () => {
  const page = await openMd();
  try {
    const long = Array.from({ length: 200 }, (_, i) => `line ${i}`).join('\n\n');
    await page.evaluate((text) => document.querySelector('.CodeMirror').CodeMirror.setValue(text), long);
    await page.waitForFunction((text) => localStorage.getItem('voravid') === text, long);
    const frame = preview(page);
    // To the end of the editor: the preview follows to its end.
    await page.evaluate(() => document.querySelector('.CodeMirror').CodeMirror.scrollTo(null, 1e6));
    await frame.waitForFunction(() => {
      const s = document.scrollingElement;
      return s.scrollTop > 0 && s.scrollHeight - s.clientHeight - s.scrollTop < 1;
    });
    // Back to the top of the preview: the editor follows to its top.
    await frame.evaluate(() => window.scrollTo(0, 0));
    await page.waitForFunction(() => document.querySelector('.CodeMirror').CodeMirror.getScrollInfo().top === 0);
  } finally {
    await page.close();
  }
});
