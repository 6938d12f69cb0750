// The Node.js baseline of bench_render: the same bundles and the same inputs, timed in-process.
//   node node-bench.js <bundle dir> <inputs.json>
// inputs: {"formulas": [tex...], "lines": [[language, line]...]}; prints one JSON object.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const [dir, inputFile] = process.argv.slice(2);
const input = JSON.parse(fs.readFileSync(inputFile, 'utf8'));
const ctx = vm.createContext({});
const ms = () => Number(process.hrtime.bigint()) / 1e6;
let t = ms();
vm.runInContext(fs.readFileSync(path.join(dir, 'velmora-math.js'), 'utf8'), ctx);
const mathLoad = ms() - t;
t = ms();
vm.runInContext(fs.readFileSync(path.join(dir, 'velmora-highlight.js'), 'utf8'), ctx);
const highlightLoad = ms() - t;
const per = [];
let cpu = 0;
for (const f of input.formulas) {
  t = ms();
  const c = process.cpuUsage();
  ctx.velmoraMath.tex2svg(f, true);
  const used = process.cpuUsage(c);
  per.push(ms() - t);
  if (per.length > 1) cpu += (used.user + used.system) / 1000;
}
const first = per.shift();
t = ms();
for (const [lang, line] of input.lines) ctx.velmoraHighlight.highlight(line, lang);
const lines = ms() - t;
per.sort((a, b) => a - b);
const q = (p) => per[Math.min(per.length - 1, Math.floor(p * per.length))];
process.stdout.write(JSON.stringify({ mathLoad, highlightLoad, first, median: q(0.5), p99: q(0.99), cpu: cpu / per.length,
  perLine: lines / input.lines.length }));
