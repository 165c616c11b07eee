// Reading a process tree out of /proc: the program plus every Qt WebEngine helper below it.
import fs from 'node:fs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Fields of /proc/<pid>/stat after the command name, which may itself hold blanks.
function statFields(file) {
  const st = fs.readFileSync(file, 'utf8');
  return st.slice(st.lastIndexOf(')') + 2).split(' ');
}

export function tree(root) {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(statFields(`/proc/${d}/stat`)[1]);
      kids.set(ppid, [...(kids.get(ppid) || []), Number(d)]);
    } catch {}
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) out.push(...(kids.get(out[i]) || []));
  return out;
}

export function pssKiB(root) {
  let sum = 0;
  let procs = 0;
  for (const pid of tree(root)) {
    try {
      const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) { sum += Number(m[1]); procs++; }
    } catch {}
  }
  return { kib: sum, procs };
}

// utime + stime in clock ticks (USER_HZ, 100 on Linux) of one stat file.
export function cpuTicks(file) {
  try {
    const f = statFields(file);
    return Number(f[11]) + Number(f[12]);
  } catch {
    return 0;
  }
}

export const treeTicks = (root) => tree(root).reduce((sum, pid) => sum + cpuTicks(`/proc/${pid}/stat`), 0);

// CPU ticks of the threads of one process, by thread name.
export function threadTicks(pid) {
  const out = {};
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      out[name] = (out[name] || 0) + cpuTicks(`/proc/${pid}/task/${tid}/stat`);
    } catch {}
  }
  return out;
}

// Every live thread of one process with its schedstat: run time (ns) and how many times it was
// put on a CPU (the wake-ups, which the machine's load does not change).
export function threadSched(pid) {
  const out = [];
  let tids = [];
  try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch {}
  for (const tid of tids) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      const [ns, , runs] = fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').trim().split(' ').map(Number);
      out.push({ tid, name, ns, runs });
    } catch {}
  }
  return out;
}

// Wake-ups of every thread of the tree, by process kind and thread name.
export function treeWakeups(root, kindOf) {
  const out = {};
  for (const pid of tree(root)) {
    const kind = kindOf(pid, root);
    for (const t of threadSched(pid)) {
      const k = `${kind}/${t.name}`;
      out[k] = (out[k] || 0) + t.runs;
    }
  }
  return out;
}

// Process kinds of the tree, from the command line Qt WebEngine gives each helper.
export function kindOf(pid, root) {
  if (pid === root) return 'host';
  try {
    // Helpers rewrite their command line into one string.
    const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ');
    const type = (cmd.match(/--type=(\S+)/) || [, '?'])[1];
    const sub = cmd.match(/--utility-sub-type=(\S+)/);
    return sub ? `utility ${sub[1].split('.').slice(-1)[0]}` : type;
  } catch {
    return '?';
  }
}

