'use strict';
// Pages and scripts of the static archive that no tool page loads: the
// markdown editor's stand-alone page under /static/mkd/, the editor script of
// the fuller copy (mmd/js/editor.js), the JSON Lint page script with its
// parser and formatter, and the QR code plug-in.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { BASE_URL, openPage, useServerAndBrowser } = require('./harness');

const env = useServerAndBrowser({ before, after });

// Opens a blank page of the server's origin holding `html`, with the given
// scripts from /static/ loaded in order.
async function pageWith(html, scripts) {
  const page = await openPage(env.browser.context);
  await page.goto(`${BASE_URL}/static/mkd/preview.html`, { waitUntil: 'load' });
  await page.setContent(`<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>${html}</body></html>`);
  for (const src of scripts) await page.addScriptTag({ url: `/static/${src}` });
  return page;
}

test('/static/mkd/ is the stand-alone markdown editor with its live preview', async () => {
  const page = await openPage(env.browser.context);
  try {
    const res = await page.goto(`${BASE_URL}/static/mkd/`, { waitUntil: 'load' });
    assert.equal(res.status(), 200);
    assert.match(res.headers()['content-type'], /^text\/html/);
    assert.equal(await page.title(), 'Markdown 编辑器');
    await page.waitForSelector('.CodeMirror');
    const preview = page.frame({ url: /\/static\/mkd\/preview\.html$/ });
    await preview.waitForSelector('#container h1');
    assert.equal(await preview.textContent('#container h1'), '标题');
    await page.evaluate(() => document.querySelector('.CodeMirror').CodeMirror.setValue('## 改过 **了**'));
    await preview.waitForSelector('#container h2 strong');
    assert.equal(await preview.textContent('#container h2'), '改过 了');
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('mmd/js/editor.js makes a markdown editor that renders sanitised HTML', async () => {
  const page = await pageWith('<textarea id="t"></textarea><div id="p"></div>', [
    'mmd/CodeMirror/lib/codemirror.js', 'mmd/CodeMirror/addon/mode/overlay.js', 'mmd/CodeMirror/mode/meta.js',
    'mmd/CodeMirror/mode/xml/xml.js', 'mmd/CodeMirror/mode/markdown/markdown.js', 'mmd/CodeMirror/mode/gfm/gfm.js',
    'mmd/CodeMirror/addon/selection/active-line.js', 'mmd/CodeMirror/addon/edit/continuelist.js',
    'mkd/js/marked.min.js', 'mkd/js/purify.min.js', 'mkd/js/highlight.min.js', 'mmd/js/editor.js',
  ]);
  try {
    await page.evaluate(() => {
      window.ed = MmdEditor.create(document.getElementById('t'), { preview: document.getElementById('p'), delay: 0 });
      window.ed.setValue('# 标题 **粗**\n\n<img src="x" onerror="window.hit=1">\n\n```js\nvar a = 1;\n```\n');
    });
    await page.waitForSelector('#p h1 strong');
    assert.equal(await page.textContent('#p h1'), '标题 粗');
    assert.equal(await page.$eval('#p img', (img) => img.hasAttribute('onerror')), false);
    assert.ok(await page.$$eval('#p pre code span[class^="hljs-"]', (s) => s.length) > 0);
    assert.equal(await page.evaluate(() => window.hit), undefined);
    assert.equal(await page.$$eval('.CodeMirror', (e) => e.length), 1);
  } finally {
    await page.close();
  }
});

test('JSON Lint checks and reformats through jsl.interactions', async () => {
  const page = await pageWith(
    '<textarea id="json_input"></textarea><input type="checkbox" id="reformat" checked>' +
    '<button id="validate">校验</button><pre id="results"></pre>',
    ['js/jsl.parser.js', 'js/jsl.format.js', 'js/jsl.interactions.js']);
  try {
    assert.equal(await page.evaluate(() => jsl.interactions.bind()), true);
    await page.fill('#json_input', '{"a":1,"b":[1,2]}');
    await page.click('#validate');
    assert.equal(await page.textContent('#results'), 'JSON 格式正确');
    assert.equal(await page.getAttribute('#results', 'class'), 'success');
    assert.equal(await page.inputValue('#json_input'), '{\n    "a": 1,\n    "b": [\n        1,\n        2\n    ]\n}');
    await page.fill('#json_input', '{\n"a": 1,\n}');
    await page.click('#validate');
    assert.equal(await page.getAttribute('#results', 'class'), 'error');
    assert.match(await page.textContent('#results'), /^Parse error on line [23]:/);
    assert.equal(await page.inputValue('#json_input'), '{\n"a": 1,\n}');
    assert.deepEqual(await page.evaluate(() => jsl.interactions.validate('[1', false).valid), false);
  } finally {
    await page.close();
  }
});

test('the QR code plug-in draws a code', async () => {
  const page = await pageWith('<div id="q"></div>', ['js/jquery.min.js', 'js/jquery.qrcode.min.js']);
  try {
    await page.evaluate(() => $('#q').qrcode({ text: 'http://localhost:9090/s/', width: 128, height: 128 }));
    assert.equal(await page.$eval('#q canvas', (c) => c.width), 128);
  } finally {
    await page.close();
  }
});
