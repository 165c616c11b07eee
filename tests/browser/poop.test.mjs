// The dropping page: the pile steams through its three frames, and a click or ten minutes clean it
// away through the host; without a host to ask, the page closes its own window.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, chromiumMissing, pageTests } from './harness.mjs';

const missing = chromiumMissing();
const skip = missing ?? false;
const T0 = Date.UTC(2026, 0, 5, 10, 0, 0);
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();

async function openPoop(options = {}) {
  const p = await browser.open('poop.html', {
    label: 'poop1767607200000', viewport: { width: 56, height: 56 }, clock: { time: T0, paused: true }, ...options,
  });
  p.ev = (expr) => p.page.evaluate(expr);
  p.shown = () => p.ev('Array.from(document.images).filter((i) => !i.hidden).map((i) => i.getAttribute("src"))');
  await p.ev('window.__closed = 0; window.close = function () { window.__closed++; }; true');
  return p;
}
const FRAME = (n) => [`sprites/poop/poop0${n}.png`];

test('the pile steams through frames 1, 2, 3 every 420 ms, drawn 44 px wide 2 px above the bottom', { skip }, async () => {
  const p = await openPoop();
  try {
    assert.deepEqual(await p.shown(), FRAME(1));
    const seen = [];
    for (const step of [419, 1, 420, 420, 420]) {
      await p.clock.runFor(step);
      seen.push((await p.shown())[0].slice(-6, -4));
    }
    assert.deepEqual(seen, ['01', '02', '03', '01', '02']);
    await p.page.waitForFunction(() => Array.from(document.images).every((i) => i.complete && i.naturalWidth === 130));
    const box = await p.ev('(() => { const r = document.images[1].getBoundingClientRect(); return [r.left, r.width, r.bottom, Math.round(r.height * 10) / 10]; })()');
    assert.deepEqual(box, [6, 44, 54, Math.round(44 * 169 / 130 * 10) / 10]);
    assert.deepEqual(await p.ev('[getComputedStyle(document.body).overflow, getComputedStyle(document.body).margin, getComputedStyle(document.images[0]).cursor]'),
      ['hidden', '0px', 'pointer']);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a click asks the host to clean the dropping once; nobody clicking, ten minutes do', { skip }, async () => {
  const clicked = await openPoop();
  try {
    await clicked.page.mouse.click(28, 30);
    await clicked.page.mouse.click(28, 30);
    await clicked.clock.runFor(600000);
    assert.deepEqual((await clicked.calls('clean_poop')).map((c) => c.args), [{}]);
    assert.equal(await clicked.ev('__closed'), 0, 'the host closes the window');
  } finally {
    await clicked.close();
  }
  const left = await openPoop();
  try {
    await left.clock.runFor(599999);
    assert.deepEqual(await left.calls('clean_poop'), []);
    await left.clock.runFor(1);
    assert.equal((await left.calls('clean_poop')).length, 1);
  } finally {
    await left.close();
  }
});

test('with no host bridge a click closes the page\'s own window', { skip }, async () => {
  const p = await openPoop({ bridge: false });
  try {
    await p.page.mouse.click(28, 30);
    assert.equal(await p.ev('__closed'), 1);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
