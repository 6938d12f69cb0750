// Runs the render worker's bundles under Node.js, as the regression test's reference:
//   node node-runner.js <bundle dir> <cases.json> <out.json>
// cases: [{"math": tex, "display": bool} | {"code": text, "lang": name}]; out: one JSON text
// per case, exactly what the bundle's function returned.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const [dir, casesFile, outFile] = process.argv.slice(2);
const context = vm.createContext({});
for (const name of ['velmora-math.js', 'velmora-highlight.js']) {
  vm.runInContext(fs.readFileSync(path.join(dir, name), 'utf8'), context, { filename: name });
}
const cases = JSON.parse(fs.readFileSync(casesFile, 'utf8'));
const out = cases.map((c) => ('math' in c
  ? context.velmoraMath.tex2svg(c.math, c.display)
  : context.velmoraHighlight.highlight(c.code, c.lang)));
fs.writeFileSync(outFile, JSON.stringify(out));
