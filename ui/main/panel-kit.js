// Main page: what the settings, guide and pomodoro panels share. Panel text is built with
// textContent only; nothing from storage or the host ever goes in as markup. The panels open and
// close through window.js.

function el(tag, props, kids) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (k === 'text') node.textContent = String(v);
    else if (k === 'class') node.className = v;
    else if (k in node && typeof v !== 'string') node[k] = v;
    else node.setAttribute(k, v);
  }
  for (const kid of kids || []) if (kid) node.appendChild(kid);
  return node;
}

// A press on a panel stays on it: it never lifts or pokes the cat below.
function keepPresses(panel) {
  for (const type of ['pointerdown', 'mousedown', 'click', 'dblclick']) {
    panel.addEventListener(type, function (e) { e.stopPropagation(); });
  }
}

function guarded(name, fn) {
  try { return fn(); } catch (e) { fail(name, e); return undefined; }
}
