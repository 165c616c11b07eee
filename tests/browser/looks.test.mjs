// What the main page's overlays look like, from computed styles and the faces that really draw
// the text: the overlays' stacking, the primary buttons' own colours, emoji drawn in colour.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startBrowser, chromiumMissing, pageTests } from './harness.mjs';

const missing = chromiumMissing();
const skip = missing ?? false;
const COLOR_EMOJI = '/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf';
const SYMBOLS = '/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf';
const T0 = Date.UTC(2026, 0, 5, 10, 0, 0);
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();

async function openMain() {
  const p = await browser.open('index.html', {
    clock: { time: T0, paused: true }, seed: 5, viewport: { width: 420, height: 760 },
    storage: { mewlark_auto_update: '0', mewlark_guide_seen: '1' },
    answers: { check_update: { value: { update: true, version: '0.14.0', current: '0.13.1' } } },
  });
  await p.page.waitForFunction(() => typeof startupDone !== 'undefined' && startupDone);
  return p;
}
const ev = (p, fn, arg) => p.page.evaluate(fn, arg);

// The faces that draw a probe text placed inside an element, so it takes that element's font.
// cdp: a DevTools session on the page with DOM and CSS enabled.
async function facesOf(p, cdp, selector, text) {
  await ev(p, ([sel, t]) => {
    for (const old of document.querySelectorAll('.__probe')) old.remove();
    const s = document.createElement('span');
    s.className = '__probe';
    s.textContent = t;
    document.querySelector(sel).appendChild(s);
    s.getBoundingClientRect();  // laid out now: the clock is paused, no frame would do it
  }, [selector, text]);
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '.__probe' });
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  return fonts.map((f) => f.familyName);
}

test('overlays stack: menu, guide, settings, stomach, pomodoro, chat bar, bubble', { skip }, async () => {
  const p = await openMain();
  try {
    const rows = [['ctx', 50], ['guidepanel', 46], ['setpanel', 45], ['bellypanel', 42], ['pomopanel', 40], ['chatbar', 35], ['bubble', 30]];
    const got = await ev(p, (ids) => ids.map((id) => [id, Number(getComputedStyle(document.getElementById(id)).zIndex)]), rows.map((r) => r[0]));
    assert.deepEqual(got, rows);
  } finally {
    await p.close();
  }
});

test('primary buttons keep their own colours inside the panels', { skip }, async () => {
  const p = await openMain();
  try {
    await ev(p, async () => { await checkUpdateNow(true); await openSettings(); });
    const colours = (ids) => ev(p, (list) => list.map((id) => {
      const s = getComputedStyle(document.getElementById(id));
      return [id, s.backgroundColor, s.color];
    }), ids);
    const DARK = 'rgb(97, 69, 51)';
    const LIGHT = 'rgb(255, 253, 249)';
    assert.deepEqual(await colours(['setSave', 'updInstallBtn', 'updBrowserBtn', 'setClose']), [
      ['setSave', DARK, LIGHT],
      ['updInstallBtn', 'rgb(184, 107, 36)', LIGHT],
      ['updBrowserBtn', 'rgb(239, 228, 211)', 'rgb(75, 58, 44)'],
      ['setClose', 'rgb(239, 228, 211)', 'rgb(75, 58, 44)'],
    ]);
    await ev(p, () => openGuide());
    assert.deepEqual(await colours(['guideToy', 'guideClose']), [
      ['guideToy', DARK, LIGHT],
      ['guideClose', 'rgb(239, 228, 211)', 'rgb(75, 58, 44)'],
    ]);
    await ev(p, () => openPomoPanel());
    assert.deepEqual(await colours(['pomoStart']), [['pomoStart', DARK, LIGHT]]);
  } finally {
    await p.close();
  }
});

test('emoji are drawn by the colour emoji face wherever they show; letters and digits are not',
  { skip: missing ?? (fs.existsSync(COLOR_EMOJI) ? false : `${COLOR_EMOJI} is not installed`) }, async () => {
    const p = await openMain();
    const cdp = await p.page.context().newCDPSession(p.page);
    try {
      await cdp.send('DOM.enable');
      await cdp.send('CSS.enable');
      const faces = (selector, text) => facesOf(p, cdp, selector, text);
      const EMOJI = '😭💢😍😺🐱⚡🐾🧶🍅✨⚙️';
      await ev(p, async () => {
        await checkUpdateNow(true);
        showBubble('喵');
        hint('喵', 60000);
        document.getElementById('turboBadge').style.display = 'block';
      });
      const where = [
        ['#bubble', 'bubble'], ['#interactionHint', 'hint line'], ['#turboBadge', 'typing badge'], ['#updBadge', 'update badge'],
      ];
      const check = async (rows) => {
        for (const [sel, what] of rows) {
          assert.deepEqual(await faces(sel, EMOJI), ['Noto Color Emoji'], what);
          assert.ok(!(await faces(sel, 'Mewlark v0.14.0 #1 *2 ☾ ✓')).includes('Noto Color Emoji'), `${what}: text stays text`);
        }
      };
      await check(where);
      await ev(p, () => openCtx());
      await check([['#miBreed', 'menu item']]);
      await ev(p, () => openSettings());
      await check([['#breedClassicBtn', 'breed button'], ['#updInstallBtn', 'install button']]);
      await ev(p, () => openGuide());
      await check([['.guideEmotes button', 'emote button']]);
      await ev(p, () => openChat());
      await check([['#chatbar', 'chat bar']]);
    } finally {
      await cdp.detach();
      await p.close();
    }
  });

// The system UI face has the Misc Symbols and Dingbats but draws some of them (✌ ✍) as slivers that
// pass for a missing-glyph box; in the chat's text they all come from the one symbol face.
test('bare symbols in the chat\'s text are drawn by the symbol face; their pictures stay in colour',
  { skip: missing ?? [COLOR_EMOJI, SYMBOLS].map((f) => !fs.existsSync(f) && `${f} is not installed`).find(Boolean) ?? false }, async () => {
    const p = await openMain();
    const cdp = await p.page.context().newCDPSession(p.page);
    try {
      await cdp.send('DOM.enable');
      await cdp.send('CSS.enable');
      await ev(p, async () => { await openChat(); showBubble('喵'); });
      const BARE = '✌✍☺☹☀☁★☆♥♡✂✈✉✏✒✔✖✝✡❄❤☎☑♪♫☯⚠✓✗☐☒♠♣♦☛✿';
      // The chat input's own text: its faces are those of the input element.
      const typed = async (text) => {
        await ev(p, (t) => { chatin.value = t; chatin.getBoundingClientRect(); }, text);
        const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
        const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#chatin' });
        return (await cdp.send('CSS.getPlatformFontsForNode', { nodeId })).fonts.map((f) => f.familyName);
      };
      for (const [what, faces] of [['bubble', (t) => facesOf(p, cdp, '#bubble', t)], ['chat input', typed]]) {
        assert.deepEqual(await faces(BARE), ['Symbola'], what);
        assert.deepEqual(await faces('✨⚡☕✅'), ['Noto Color Emoji'], `${what}: pictures by default`);
        assert.ok(!(await faces('好的 ok 1')).includes('Symbola'), `${what}: letters keep their faces`);
      }
      await ev(p, () => showBubble('好\u270C\uFE0F'));
      assert.deepEqual(await facesOf(p, cdp, '#bubble .emo', '\u270C\uFE0F'), ['Noto Color Emoji'], 'asked for as a picture');
    } finally {
      await cdp.detach();
      await p.close();
    }
  });
