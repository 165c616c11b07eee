// Main page: the how-to-play guide, its emote and action buttons, and the first-run hint. Its
// buttons start the toy (toy.js), switch quiet mode (quiet.js) and play emotes (pointer.js).

const GUIDE_ENTRIES = [
  ["摸摸它", "在头或身体上轻轻移动鼠标，它会眯眼、呼噜。摸累了，让它歇一小会儿。"], ["戳戳与连击", "轻点小脑袋会歪头尖牙笑，点肉垫/肚皮会翻肚狂笑；连戳会炸毛哈气甚至抱头飙泪求饶！"], ["换个位置", "按住猫拖到喜欢的地方，松手就放下；拖到屏幕最顶端再放手，它会摔扁转蚊香眼。"], ["玩毛线球", "右键选「玩毛线球」。按住球可拖动，松手放下或甩出；从菜单拿回或收起。"],
  ["安静陪伴", "勿扰会停止走动和声音，提醒仍显示。设置里还能单独关闭自动走动、开启桌面捣乱。"], ["困了会休息", "它在地面犯困时会钻进暖窝，睡醒再伸懒腰。不用一直照顾它。"], ["想聊天时", "双击猫打开输入框，聊天才需要你自己的 DeepSeek Key；设置中可填写，保存后会记住。"],
];
const GUIDE_EMOTES = [['boop', "😺 歪头笑"], ['tickle', "🐾 挠小肉垫"], ['tantrum', "💢 炸毛哈气"], ['cry', "😭 抱头飙泪"], ['dizzy', "😵 蚊香眼"], ['love', "😍 爱心眼"]];
const TXT_QUIET_BTN = "安静陪我";

const guidepanel = el('div', { id: 'guidepanel', class: 'panel', role: 'dialog', 'aria-labelledby': 'guideTitle' }, [
  el('div', { id: 'guideTitle', text: "和猫一起待一会儿" }),
  el('p', { class: 'guideIntro', text: "先玩起来。抚摸、拖动、玩球都不用填写 AI Key。" }),
  el('dl', { class: 'guideList' }, GUIDE_ENTRIES.flatMap(function (e) {
    return [el('dt', { text: e[0] }), el('dd', { text: e[1] })];
  })),
  el('div', { class: 'guideEmotes' }, GUIDE_EMOTES.map(function (e) {
    return el('button', { type: 'button', 'data-emote': e[0], text: e[1] });
  })),
  el('div', { class: 'guideActions' }, [
    el('button', { type: 'button', id: 'guideToy', text: "玩毛线球" }),
    el('button', { type: 'button', id: 'guideQuiet', text: TXT_QUIET_BTN }),
    el('button', { type: 'button', id: 'guideClose', text: "知道啦" }),
  ]),
]);
document.body.appendChild(guidepanel);
keepPresses(guidepanel);

function markGuideSeen() {
  try { LS.setItem('mewlark_guide_seen', '1'); } catch (e) { /* shows again next start */ }
}

async function openGuide() {
  const open = await openOverlay('guide', {
    fill: function () {
      markGuideSeen();
      clearTimeout(hintTimer);
      interactionHint.style.display = 'none';
    },
    // Scrolled back once it has a box to scroll.
    shown: function () {
      guidepanel.scrollTop = 0;
      guarded('updateQuietUI', updateQuietUI);
    },
    focus: 'first',
  });
  if (open) $('guideClose').focus({ preventScroll: true });
}

async function closeGuide() {
  await closeOverlay('guide');
}

function welcomeHint() {
  if (uiBusy() || grab || falling) return;
  let seen = false;
  try { seen = LS.getItem('mewlark_guide_seen') === '1'; } catch (e) { seen = false; }
  if (seen) return;
  hint("右键我 →「怎么玩」，一起玩吧", 6000);
  markGuideSeen();
}

// Start-up step: each button closes the guide first, then acts.
function setupGuide() {
  const after = function (id, act) {
    $(id).addEventListener('click', function () {
      if ($(id).disabled) return;
      closeGuide().then(act).catch(function (e) { fail('guide', e); });
    });
  };
  after('guideClose', function () {});
  after('guideToy', function () { return startToy(); });
  after('guideQuiet', function () {
    setQuiet(!quietMode);
    hint(quietMode ? "我安静陪你，提醒还会显示" : "好啦，继续陪你玩", 2400);
  });
  for (const b of guidepanel.querySelectorAll('button[data-emote]')) {
    const kind = b.getAttribute('data-emote');
    b.addEventListener('click', function () {
      closeGuide().then(function () { playEmote(kind); })
        .catch(function (e) { fail('guide', e); });
    });
  }
}
