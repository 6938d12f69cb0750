// highlight.js for the render worker: the common languages plus those models often write.
import hljs from 'highlight.js/lib/common';
import dockerfile from 'highlight.js/lib/languages/dockerfile';
import powershell from 'highlight.js/lib/languages/powershell';
import haskell from 'highlight.js/lib/languages/haskell';
import scala from 'highlight.js/lib/languages/scala';
import dart from 'highlight.js/lib/languages/dart';
import elixir from 'highlight.js/lib/languages/elixir';
import erlang from 'highlight.js/lib/languages/erlang';
import clojure from 'highlight.js/lib/languages/clojure';
import ocaml from 'highlight.js/lib/languages/ocaml';
import fsharp from 'highlight.js/lib/languages/fsharp';
import julia from 'highlight.js/lib/languages/julia';
import matlab from 'highlight.js/lib/languages/matlab';
import latex from 'highlight.js/lib/languages/latex';
import nginx from 'highlight.js/lib/languages/nginx';
import cmake from 'highlight.js/lib/languages/cmake';
import protobuf from 'highlight.js/lib/languages/protobuf';
import groovy from 'highlight.js/lib/languages/groovy';
import lisp from 'highlight.js/lib/languages/lisp';
import scheme from 'highlight.js/lib/languages/scheme';
import fortran from 'highlight.js/lib/languages/fortran';
import vim from 'highlight.js/lib/languages/vim';
import http from 'highlight.js/lib/languages/http';
import properties from 'highlight.js/lib/languages/properties';
import x86asm from 'highlight.js/lib/languages/x86asm';
import armasm from 'highlight.js/lib/languages/armasm';
import verilog from 'highlight.js/lib/languages/verilog';
import vhdl from 'highlight.js/lib/languages/vhdl';

const extra = { dockerfile, powershell, haskell, scala, dart, elixir, erlang, clojure, ocaml, fsharp,
  julia, matlab, latex, nginx, cmake, protobuf, groovy, lisp, scheme, fortran, vim, http,
  properties, x86asm, armasm, verilog, vhdl };
for (const name of Object.keys(extra)) hljs.registerLanguage(name, extra[name]);

// The emitter's token tree as compact JSON: a string is text, an object {s: scope, c: children}.
function convert(node) {
  if (typeof node === 'string') return node;
  const out = {};
  if (node.scope) out.s = node.scope;
  out.c = node.children.map(convert);
  return out;
}

// A grammar that threw once may be left half compiled: it is plain text from then on.
const broken = {};

// Returns a JSON text {lang, nodes}; an unknown language gives the code as one text node
// and lang "".
function highlight(code, language) {
  code = String(code);
  const name = String(language || '');
  const lang = hljs.getLanguage(name) && !broken[name.toLowerCase()] ? name : '';
  if (!lang) return JSON.stringify({ lang: '', nodes: code ? [code] : [] });
  try {
    const result = hljs.highlight(code, { language: lang, ignoreIllegals: true });
    return JSON.stringify({ lang: result.language || lang, nodes: convert(result._emitter.rootNode).c });
  } catch (e) {
    broken[lang.toLowerCase()] = true;
    return JSON.stringify({ lang: '', nodes: code ? [code] : [], error: e && e.message ? e.message : String(e) });
  }
}

function languages() { return JSON.stringify(hljs.listLanguages()); }

(typeof globalThis !== 'undefined' ? globalThis : this).velmoraHighlight = { highlight, languages };
