// Main page: what the settings, guide and pomodoro panels share. Panel text is built with
// textContent only; nothing from storage or the host ever goes in as markup. Uses menu.js's
// overlay switching.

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

async function focusMainWindow() {
  try {
    if (appWin && appWin.setFocus) await appWin.setFocus();
  } catch (e) { /* focus is a nicety */ }
}

// Every opener closes the other overlays first (flags and elements only: the opener then sends
// the interactive switch itself, so the mouse is never let through in between).
function closeOthersFor(keep) {
  closeOverlaysExcept(keep);
}

function guarded(name, fn) {
  try { return fn(); } catch (e) { fail(name, e); return undefined; }
}
