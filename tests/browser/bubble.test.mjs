// The speech bubble in the real main page: a character followed by U+FE0F is drawn from the colour
// face, also when the answer streams in pieces that split it from its U+FE0F.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, chromiumMissing, pageTests } from './harness.mjs';

const missing = chromiumMissing();
const skip = missing ?? false;
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();

const VS = '\uFE0F';
const ZWJ = '\u200D';
const PICTURES = ['❤', '♥', '☀', '⌨', '✌', '☺', '❄', '❣', '☁', '⚠'].map((c) => c + VS);

// The bubble's content: its text, and the runs drawn as pictures.
const bubbleNow = (p) => p.page.evaluate(() => ({
  text: bubble.textContent,
  pictures: Array.from(bubble.querySelectorAll('span.emo')).map((s) => s.textContent),
  other: Array.from(bubble.childNodes).filter((n) => n.nodeType !== Node.TEXT_NODE && !(n.matches && n.matches('span.emo'))).length,
}));

test('pictures asked for with U+FE0F get the colour face, whole or streamed in any pieces; digits, # and * and bare symbols are no pictures of their own', { skip }, async () => {
  const p = await browser.open('index.html', { clock: { time: Date.UTC(2026, 0, 5), paused: true } });
  try {
    const answer = `好呀${PICTURES.join(' ')}！☀ 晴天 1${VS}\u20E3 #${VS}\u20E3 *${VS}\u20E3 ❤${VS}${ZWJ}🔥 <b>喵</b>`;
    const want = [...PICTURES, `❤${VS}${ZWJ}🔥`];
    // Whole, then streamed one code unit at a time, then in pieces cut right before each U+FE0F and joiner.
    const cuts = [
      [answer],
      answer.split(''),
      answer.split(/(?=[\uFE0F\u200D])/),
    ];
    for (const pieces of cuts) {
      await p.page.evaluate((list) => {
        showBubble('x');
        const mark = showBubble('');
        for (const piece of list) growBubble(mark, piece);
      }, pieces);
      const seen = await bubbleNow(p);
      assert.equal(seen.text, answer, 'the text is shown as it came, markup as text');
      assert.deepEqual(seen.pictures, want, `${pieces.length} pieces`);
      assert.equal(seen.other, 0);
    }
    // The face each picture is drawn with: the colour face, and nothing else.
    const cdp = await p.page.context().newCDPSession(p.page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: '#bubble span.emo' });
    assert.equal(nodeIds.length, want.length);
    for (const nodeId of nodeIds) {
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      assert.deepEqual(fonts.map((f) => f.familyName), ['Noto Color Emoji']);
    }
    // Another text replaces the whole content; a stream's later pieces then no longer grow it.
    assert.equal(await p.page.evaluate(() => { const mark = showBubble('喵'); showBubble('喵~'); return growBubble(mark, '!'); }), false);
    assert.deepEqual(await bubbleNow(p), { text: '喵~', pictures: [], other: 0 });
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
