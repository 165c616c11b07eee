// Main page: the pomodoro panel, its record and 1 s tick, the badge over the cat and the alarm.
// A phase change makes an idle cat jump (states.js); the panel opens like the others (window.js).

const PR = window.MewlarkPomodoroRules;
let pomo = PR.defaults();
let alarmUntil = 0;
let alarmTimer = 0;
let pomoTickTimer = 0;

function stepperRow(label, field) {
  return el('div', { class: 'pomoRow' }, [
    el('span', { text: label }),
    el('button', { type: 'button', class: 'pomoStep', 'data-field': field, 'data-step': '-1', 'aria-label': label + ' ' + "−", text: "−" }),
    el('input', { type: 'text', id: field, inputmode: 'numeric', autocomplete: 'off', 'aria-label': label }),
    el('button', { type: 'button', class: 'pomoStep', 'data-field': field, 'data-step': '1', 'aria-label': label + ' ' + "+", text: "+" }),
    el('span', { text: "分" }),
  ]);
}

const pomopanel = el('div', { id: 'pomopanel', class: 'panel', role: 'dialog', 'aria-label': "🍅 番茄闹钟" }, [
  stepperRow("工作", 'pomoW'),
  stepperRow("休息", 'pomoR'),
  el('div', { class: 'pomoActions' }, [
    el('button', { type: 'button', id: 'pomoStart', text: "开始" }),
    el('button', { type: 'button', id: 'pomoStop', text: "停止" }),
    el('button', { type: 'button', id: 'pomoClose', text: "关闭" }),
  ]),
]);
const pomoBadge = el('div', { id: 'pomoBadge', 'aria-hidden': 'true' });
document.body.appendChild(pomopanel);
document.body.appendChild(pomoBadge);
keepPresses(pomopanel);

const POMO_FIELD_KIND = { pomoW: 'work', pomoR: 'rest' };

// Bounds hold for every writer, the chat's tools included: a phase never runs longer than its
// field allows, and a phase end already set past that is pulled in.
function pomoSave() {
  const bound = function (kind, v) {
    const n = typeof v === 'number' && isFinite(v) && v > 0 ? v : PR.FIELDS[kind].fallback;
    return Math.max(1, Math.min(PR.FIELDS[kind].max, n));
  };
  pomo.workM = bound('work', pomo.workM);
  pomo.restM = bound('rest', pomo.restM);
  if (pomo.phase === 'work' || pomo.phase === 'rest') {
    const latest = Date.now() + (pomo.phase === 'work' ? pomo.workM : pomo.restM) * 60000;
    if (!(pomo.until <= latest)) pomo.until = latest;
  }
  const rec = { phase: pomo.phase, until: pomo.until, workM: pomo.workM, restM: pomo.restM };
  try { LS.setItem('mewlark_pomo', JSON.stringify(rec)); } catch (e) { /* runs on for this page */ }
}

function loadPomo() {
  let text = null;
  try { text = LS.getItem('mewlark_pomo'); } catch (e) { text = null; }
  pomo = PR.load(text, Date.now());
}

async function openPomoPanel() {
  await openOverlay('pomo', {
    fill: function () {
      $('pomoW').value = String(pomo.workM);
      $('pomoR').value = String(pomo.restM);
    },
  });
}

async function closePomoPanel() {
  await closeOverlay('pomo');
}

async function pomoStartPressed() {
  pomo.workM = PR.fieldMinutes('work', $('pomoW').value);
  pomo.restM = PR.fieldMinutes('rest', $('pomoR').value);
  pomo.phase = 'work';
  pomo.until = Date.now() + pomo.workM * 60000;
  pomoSave();
  await closePomoPanel();
  showBubble("番茄钟开始!专注 " + pomo.workM + " 分钟,我帮你盯着喵 🍅");
}

async function pomoStopPressed() {
  pomo.phase = null;
  pomoSave();
  stopAlarm();
  pomoBadge.style.display = 'none';
  await closePomoPanel();
  showBubble("番茄钟停了喵~");
}

function pomoTick() {
  if (!pomo.phase) {
    pomoBadge.style.display = 'none';
    return;
  }
  const now = Date.now();
  pomoBadge.textContent = (pomo.phase === 'work' ? "🍅 " : "☕ ") + PR.formatLeft(pomo.until - now);
  pomoBadge.style.display = 'block';
  if (now < pomo.until) return;
  const fromWork = pomo.phase === 'work';
  const minutes = PR.advance(pomo, now);
  showBubble(fromWork ? "🍅 时间到!休息 " + minutes + " 分钟,起来活动活动喵~" : "休息结束,继续专注 " + minutes + " 分钟,加油喵!");
  startAlarm();
  if (state === 'IDLE' && !quietMode) enterState('JUMP', now);
  pomoSave();
  render();
}

function startAlarm() {
  if (quietMode) return;
  alarmUntil = Date.now() + 60000;
  clearTimeout(alarmTimer);
  alarmTimer = 0;
  alarmRing();
}

function alarmRing() {
  if (alarmUntil === 0 || Date.now() > alarmUntil) {
    alarmUntil = 0;
    alarmTimer = 0;
    return;
  }
  sndPlay('alert');
  alarmTimer = setTimeout(alarmRing, 2600);
}

function stopAlarm() {
  if (alarmUntil === 0) return;
  alarmUntil = 0;
  clearTimeout(alarmTimer);
  alarmTimer = 0;
  try {
    SND.alert.pause();
    SND.alert.currentTime = 0;
  } catch (e) { /* nothing to silence */ }
}

// Hold-to-repeat of a stepper: one step at the press, repeats from 400 ms on, faster as they go.
let stepHold = null;
function stopStepRepeat() {
  if (stepHold) clearTimeout(stepHold.timer);
  stepHold = null;
}
function stepField(button) {
  const field = $(button.getAttribute('data-field'));
  field.value = String(PR.step(POMO_FIELD_KIND[field.id], field.value, Number(button.getAttribute('data-step'))));
}
function startStepRepeat(button) {
  stopStepRepeat();
  stepField(button);
  const hold = { repeats: 0, timer: 0 };
  const again = function () {
    if (stepHold !== hold) return;
    stepField(button);
    hold.repeats += 1;
    hold.timer = setTimeout(again, PR.repeatDelay(hold.repeats));
  };
  hold.timer = setTimeout(again, PR.FIRST_REPEAT);
  stepHold = hold;
}

// Start-up step: the alarm needs nothing; the record is read and the 1 s tick runs for good.
function setupPomodoro() {
  for (const id of ['pomoW', 'pomoR']) {
    const f = $(id);
    f.addEventListener('focus', function () { f.select(); });
    f.addEventListener('input', function () {
      const clean = PR.cleanField(f.value);
      if (clean !== f.value) f.value = clean;
    });
  }
  for (const b of pomopanel.querySelectorAll('.pomoStep')) {
    b.addEventListener('pointerdown', function (e) {
      e.preventDefault();
      e.stopPropagation();
      startStepRepeat(b);
    });
    for (const type of ['pointerup', 'pointerleave', 'pointercancel']) b.addEventListener(type, stopStepRepeat);
  }
  $('pomoStart').addEventListener('click', function () { pomoStartPressed().catch(function (e) { fail('pomodoro', e); }); });
  $('pomoStop').addEventListener('click', function () { pomoStopPressed().catch(function (e) { fail('pomodoro', e); }); });
  $('pomoClose').addEventListener('click', function () { closePomoPanel(); });
  loadPomo();
  clearInterval(pomoTickTimer);
  pomoTickTimer = setInterval(function () {
    try { pomoTick(); } catch (e) { fail('pomodoro tick', e); }
  }, 1000);
}
