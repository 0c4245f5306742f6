// Process trees and their proportional set size, read from /proc.
import { readdirSync, readFileSync } from 'node:fs';

function statOf(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = text.lastIndexOf(')');
    const fields = text.slice(close + 2).split(' ');
    return { pid, name: text.slice(text.indexOf('(') + 1, close), ppid: Number(fields[1]) };
  } catch {
    return null;
  }
}

// `root` and every process below it.
export function processTree(root) {
  const all = readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).map(Number).map(statOf).filter(Boolean);
  const tree = [];
  const wanted = new Set([root]);
  let grown = true;
  while (grown) {
    grown = false;
    for (const proc of all) {
      if (!wanted.has(proc.pid) && wanted.has(proc.ppid)) {
        wanted.add(proc.pid);
        grown = true;
      }
    }
  }
  for (const proc of all) {
    if (wanted.has(proc.pid)) tree.push(proc);
  }
  return tree;
}

// Proportional set size and private dirty memory (written pages no other process shares) in KiB; 0 for a
// process that is gone.
function memoryKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    return { pss: field('Pss'), dirty: field('Private_Dirty') };
  } catch {
    return { pss: 0, dirty: 0 };
  }
}

// PSS of `root`'s tree in MiB, in all and by process name, and the tree's private dirty memory. PSS divides each
// library page among the processes that map it, so it falls when other programs on the machine map the same
// libraries (and a page mapped by one process alone counts as private); written pages are the tree's own.
export function treePss(root) {
  const byName = {};
  let total = 0;
  let dirty = 0;
  for (const proc of processTree(root)) {
    const memory = memoryKiB(proc.pid);
    byName[proc.name] = (byName[proc.name] ?? 0) + memory.pss / 1024;
    total += memory.pss / 1024;
    dirty += memory.dirty / 1024;
  }
  return { total, dirty, byName };
}

// CPU time (user and system) in seconds of each process of `root`'s tree whose name starts with `name`.
export function treeCpuSeconds(root, name) {
  const ticks = 100;
  let total = 0;
  for (const proc of processTree(root)) {
    if (!proc.name.startsWith(name)) continue;
    try {
      const text = readFileSync(`/proc/${proc.pid}/stat`, 'utf8');
      const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
      total += (Number(fields[11]) + Number(fields[12])) / ticks;
    } catch {
      // Gone meanwhile.
    }
  }
  return total;
}
