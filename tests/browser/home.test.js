'use strict';
// Home page in a real browser: the six tool cards, the header menus, night
// mode, and the two fragments the page fetches from the server.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { BASE_URL, openPage, useServerAndBrowser } = require('./harness');

const TOOLS = [
  { href: '/tool/post', title: '本地post请求与接口压力测试', desc: '接口各种请求和压力测试,并配备历史记录', newTab: false },
  { href: '/tool/port', title: '端口扫描', desc: '支持端口批量扫描,并可设置超时和并发数', newTab: false },
  { href: '/tool/hzp', title: '汉语转拼音', desc: '汉字转拼音,并提供接口转换', newTab: false },
  { href: '/tool/fenci', title: '汉语分词', desc: '汉语分词,并提供接口分词,注意下载词库奥', newTab: false },
  { href: '/s', title: '静态文件服务', desc: '放到目录s下的东西,你局域网都可以访问,进去瞧瞧', newTab: true },
  { href: '/tool/proxy', title: 'http抓包工具', desc: '可以实现http抓包,可以自定义对请求参数和结果的处理,暂不支持https的抓包', newTab: true },
];

const env = useServerAndBrowser({ before, after });

// Opens the home page with the two remote-list requests answered by the
// given handlers (a stand-in for the maker's site, which tests cannot reach).
async function openHome({ leadlist, funclist } = {}) {
  const page = await openPage(env.browser.context);
  if (leadlist) await page.route('**/tool/fetchleadlist', leadlist);
  if (funclist) await page.route('**/tool/funclist', funclist);
  const res = await page.goto(`${BASE_URL}/`, { waitUntil: 'load' });
  assert.equal(res.status(), 200);
  assert.match(res.headers()['content-type'], /^text\/html/);
  return page;
}

test('home page shows the six tool cards in directory order', async () => {
  const page = await openHome();
  try {
    assert.match(await page.title(), /在线工具-wickmere$/);
    const cards = await page.$$eval('.tool-card', (els) => els.map((a) => ({
      href: a.getAttribute('href'),
      target: a.getAttribute('target'),
      title: a.querySelector('.tool-card-title').textContent.trim(),
      desc: a.querySelector('.tool-card-desc').textContent.trim(),
      icon: a.querySelector('img').getAttribute('src'),
      iconLoaded: a.querySelector('img').complete && a.querySelector('img').naturalWidth === 40,
      width: a.getBoundingClientRect().width,
      height: a.getBoundingClientRect().height,
    })));
    assert.equal(cards.length, 6);
    cards.forEach((card, i) => {
      const want = TOOLS[i];
      assert.equal(card.href, want.href);
      assert.equal(card.title, want.title);
      if (want.href === '/tool/proxy') {
        assert.ok(card.desc.endsWith(`,${want.desc}`), `proxy card description: ${card.desc}`);
      } else {
        assert.equal(card.desc, want.desc);
      }
      assert.equal(card.target, want.newTab ? '_blank' : null, `target of ${want.href}`);
      assert.equal(card.icon, '/static/img/a.png');
      assert.ok(card.iconLoaded, `icon of ${want.href} loaded from the static archive`);
      assert.equal(card.width, 309);
      assert.equal(card.height, 118);
    });
    const group = await page.$$eval('.tool-group-title', (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(group, ['本地工具']);
    // Bootstrap and our own stylesheet are served and applied.
    const navBg = await page.$eval('nav.navbar', (n) => getComputedStyle(n).backgroundColor);
    assert.equal(navBg, 'rgb(47, 59, 83)');
    assert.equal(await page.$eval('nav.navbar', (n) => getComputedStyle(n).position), 'fixed');
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('"本地工具" menu lists the six tools in order and opens on click', async () => {
  const page = await openHome();
  try {
    const menu = page.locator('#localtools');
    const toggle = menu.locator('> a.dropdown-toggle');
    assert.equal((await toggle.textContent()).trim(), '本地工具');
    const items = menu.locator('ul.dropdown-menu > li > a');
    assert.equal(await items.count(), 6);
    assert.equal(await items.first().isVisible(), false);
    await toggle.click();
    await items.first().waitFor({ state: 'visible' });
    const entries = await items.evaluateAll((els) => els.map((a) => ({ href: a.getAttribute('href'), text: a.textContent.trim() })));
    assert.deepEqual(entries, TOOLS.map((t) => ({ href: t.href, text: t.title })));
    // The brand, Home and help menu are there too.
    assert.equal((await page.locator('a.navbar-brand').textContent()).trim(), 'wickmere');
    assert.equal(await page.locator('a.navbar-brand').getAttribute('href'), '/');
    const home = page.locator('ul.navbar-nav > li.active > a');
    assert.equal((await home.textContent()).trim(), 'Home');
    assert.equal(await home.getAttribute('href'), '/');
    const help = page.locator('#helpmenu ul.dropdown-menu > li > a');
    const helpTexts = (await help.allTextContents()).map((t) => t.trim());
    assert.equal(helpTexts[0], '下载与文档');
    assert.ok(helpTexts.includes('版本:2.0'), `help menu: ${helpTexts}`);
    assert.ok(helpTexts.some((t) => t.startsWith('联系方式:') && t.length > '联系方式:'.length), `help menu: ${helpTexts}`);
    assert.match(await help.first().getAttribute('href'), /^https?:\/\/.+\/doc\/index$/);
    assert.equal(await help.first().getAttribute('target'), '_blank');
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('night mode darkens the page and the second click restores it', async () => {
  const page = await openHome();
  try {
    const link = page.locator('#black1');
    const bodyStyle = () => page.evaluate(() => ({
      background: getComputedStyle(document.body).backgroundColor,
      opacity: getComputedStyle(document.body).opacity,
      inlineBackground: document.body.style.background,
      inlineOpacity: document.body.style.opacity,
    }));
    assert.equal((await link.textContent()).trim(), '夜间模式');
    const day = await bodyStyle();
    assert.equal(day.background, 'rgb(246, 246, 247)');
    assert.equal(day.opacity, '1');

    await link.click();
    assert.equal((await link.textContent()).trim(), '白天模式');
    const night = await bodyStyle();
    assert.equal(night.background, 'rgb(0, 0, 0)');
    assert.equal(night.opacity, '0.7');

    await link.click();
    assert.equal((await link.textContent()).trim(), '夜间模式');
    const back = await bodyStyle();
    assert.deepEqual(back, day);
    assert.equal(back.inlineBackground, '');
    assert.equal(back.inlineOpacity, '');
    assert.equal(page.url(), `${BASE_URL}/`);
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('the remote lists fill the "在线工具" menu and the remotelead block', async () => {
  const page = await openHome({
    leadlist: (route) => route.fulfill({
      status: 200,
      contentType: 'text/html; charset=utf-8',
      body: '<li><a href="/x" id="lead-one">在线一</a></li><li><a href="/y">在线二</a></li>',
    }),
    funclist: (route) => route.fulfill({
      status: 200,
      contentType: 'text/html; charset=utf-8',
      body: '<div class="remote-card" id="remote-one">远程工具</div>',
    }),
  });
  try {
    await page.locator('#onlinedropdown #lead-one').waitFor({ state: 'attached' });
    assert.equal(await page.locator('#onlinedropdown > li').count(), 2);
    await page.locator('#remotelead #remote-one').waitFor({ state: 'attached' });
    assert.equal((await page.locator('#remotelead').textContent()).trim(), '远程工具');
    // The footer script publishes the site base address as the global `site`,
    // the same address the help menu links under.
    const site = await page.evaluate(() => window.site);
    assert.equal(typeof site, 'string');
    const docHref = await page.locator('#helpmenu ul.dropdown-menu > li > a').first().getAttribute('href');
    assert.equal(`${site}doc/index`, docHref);

    await page.locator('#onlinetools > a.dropdown-toggle').click();
    await page.locator('#lead-one').waitFor({ state: 'visible' });
  } finally {
    await page.close();
  }
});

test('failed remote lists leave the menu and the block empty', async () => {
  const page = await openHome({
    leadlist: (route) => route.abort('connectionrefused'),
    funclist: (route) => route.abort('connectionrefused'),
  });
  try {
    // Both requests have failed once the load event has fired and the
    // network is idle; nothing may have been inserted.
    await page.waitForLoadState('networkidle');
    assert.equal(await page.locator('#onlinedropdown').innerHTML(), '');
    assert.equal(await page.locator('#remotelead').innerHTML(), '');
    assert.equal(await page.locator('.tool-card').count(), 6);
    assert.equal(await page.evaluate(() => typeof window.site), 'undefined');
  } finally {
    await page.close();
  }
});

test('cards open in the same tab or a new one as the directory says', async () => {
  const page = await openHome();
  const pagesBefore = env.browser.context.pages().length;
  try {
    // "/s" opens in a new tab and lands on the shared folder.
    const [popup] = await Promise.all([
      env.browser.context.waitForEvent('page'),
      page.locator('.tool-card[href="/s"]').click(),
    ]);
    await popup.waitForLoadState('load');
    assert.equal(popup.url(), `${BASE_URL}/s/`);
    await popup.close();
    assert.equal(page.url(), `${BASE_URL}/`);

    // "/tool/port" opens in the same tab.
    await Promise.all([
      page.waitForURL(`${BASE_URL}/tool/port`),
      page.locator('.tool-card[href="/tool/port"]').click(),
    ]);
    assert.equal(env.browser.context.pages().length, pagesBefore);
  } finally {
    await page.close();
  }
});
