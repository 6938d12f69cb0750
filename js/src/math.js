// TeX -> SVG for the render worker: MathJax 3 with the lite DOM adaptor and every TeX
// package except noerrors/noundefined, so that bad input yields an merror node.
import { mathjax } from 'mathjax-full/js/mathjax.js';
import { TeX } from 'mathjax-full/js/input/tex.js';
import { SVG } from 'mathjax-full/js/output/svg.js';
import { liteAdaptor } from 'mathjax-full/js/adaptors/liteAdaptor.js';
import { RegisterHTMLHandler } from 'mathjax-full/js/handlers/html.js';
import { AllPackages } from 'mathjax-full/js/input/tex/AllPackages.js';

const adaptor = liteAdaptor();
RegisterHTMLHandler(adaptor);

const packages = AllPackages.filter((p) => p !== 'noerrors' && p !== 'noundefined');
const tex = new TeX({ packages, tags: 'none' });
const svg = new SVG({ fontCache: 'local' });
const doc = mathjax.document('', { InputJax: tex, OutputJax: svg });

// Equation tags make nested <svg> elements that QtSvg cannot draw.
const TAG_RE = /\\(?:tag|notag|nonumber)\*?(?:\s*\{(?:[^{}]|\{[^{}]*\})*\})?/g;

function errorOf(text) {
  const m = /data-mjx-error="([^"]*)"/.exec(text);
  return m ? m[1].replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&') : '';
}

// Returns a JSON text {svg, error} ("error": MathJax's message for bad TeX) or {failure} when
// MathJax itself threw (stack exhausted by deep nesting, an internal fault). Never throws: a
// thrown value that is not an Error would come back from QJSValue::call as a plain value.
function tex2svg(source, display) {
  try {
    const node = doc.convert(String(source).replace(TAG_RE, ''), { display: !!display, em: 16, ex: 8, containerWidth: 1280 });
    const svgNode = adaptor.firstChild(node);
    const out = adaptor.outerHTML(svgNode);
    return JSON.stringify({ svg: out, error: errorOf(out) });
  } catch (e) {
    const message = e && e.message ? e.message : String(e);
    return JSON.stringify({ svg: '', error: '', failure: message || 'failure' });
  } finally {
    doc.clear();
  }
}

(typeof globalThis !== 'undefined' ? globalThis : this).velmoraMath = { tex2svg };
