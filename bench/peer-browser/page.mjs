// Runs inside Chromium (bundled by run.mjs). Renders a streamed reply the way an
// Electron/React chat client does: on every update the whole message goes through
// markdown-it (+ highlight.js, + KaTeX) and replaces the message's innerHTML.
import MarkdownIt from 'markdown-it';
import hljs from 'highlight.js';
import katex from 'katex';
import texmath from './texmath.mjs';

const md = new MarkdownIt({
  html: false,
  linkify: true,
  highlight(code, lang) {
    const name = (lang || '').trim().split(/\s+/)[0];
    if (name && hljs.getLanguage(name)) {
      try {
        return hljs.highlight(code, { language: name, ignoreIllegals: true }).value;
      } catch (_) { /* fall through to plain text */ }
    }
    return md.utils.escapeHtml(code);
  },
});
md.use(texmath, katex);

const container = document.getElementById('message');

// One update as the client does it: the milliseconds it took on the main thread up to a
// laid-out message (reading offsetHeight forces style and layout), and its three stages.
function update(text) {
  const t0 = performance.now();
  const html = md.render(text);
  const t1 = performance.now();
  container.innerHTML = html;
  const t2 = performance.now();
  void container.offsetHeight;
  const t3 = performance.now();
  return [t3 - t0, t1 - t0, t2 - t1, t3 - t2];
}

// Back to the event loop between pieces, as a stream's network events would: paint and
// idle work happen there, outside the timed update. A MessageChannel avoids setTimeout's clamp.
const channel = new MessageChannel();
const yieldToLoop = () => new Promise((resolve) => {
  channel.port1.onmessage = () => resolve();
  channel.port2.postMessage(0);
});

window.peerBench = async function (reply, pieces, warmups) {
  // First use: JIT, highlight.js grammar compilation, KaTeX fonts. Reported, not counted.
  const firstRenderMs = update(reply)[0];
  await document.fonts.ready;
  await yieldToLoop();
  for (let i = 1; i < warmups; i++) {
    update(reply);
    await yieldToLoop();
  }
  container.innerHTML = '';
  await yieldToLoop();

  const times = new Float64Array(pieces);
  const stages = [new Float64Array(pieces), new Float64Array(pieces), new Float64Array(pieces)];
  for (let i = 1; i <= pieces; i++) {
    const t = update(reply.slice(0, Math.floor((reply.length * i) / pieces)));
    times[i - 1] = t[0];
    for (let s = 0; s < 3; s++) stages[s][i - 1] = t[s + 1];
    await yieldToLoop();
  }
  return {
    firstRenderMs,
    times: Array.from(times),
    stages: stages.map((a) => Array.from(a)),
    finalHeight: container.offsetHeight,
    katexNodes: container.querySelectorAll('.katex').length,
    codeBlocks: container.querySelectorAll('pre code').length,
    hljsSpans: container.querySelectorAll('pre code span[class^="hljs-"]').length,
    tables: container.querySelectorAll('table').length,
    fontsLoaded: Array.from(document.fonts).filter((f) => f.status === 'loaded').length,
  };
};
