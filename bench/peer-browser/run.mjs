#!/usr/bin/env node
// The Electron-style peer of the streaming benchmark: streams a reply into headless
// Chromium in N pieces, re-rendering the whole message on each, and prints per-piece
// timings as one JSON line on stdout. Diagnostics go to stderr.
//
//   node run.mjs --reply FILE [--pieces N] [--warmups K] [--chromium PATH] [--screenshot PNG]
import { accessSync, constants, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

function fail(message) {
  process.stderr.write(`peer-browser: ${message}\n`);
  process.exit(2);
}

function parseArgs(argv) {
  const opts = { reply: null, pieces: 2000, warmups: 1, chromium: '/usr/bin/chromium', screenshot: null };
  for (let i = 0; i < argv.length; i++) {
    const value = () => {
      if (i + 1 >= argv.length) fail(`${argv[i]} needs a value`);
      return argv[++i];
    };
    switch (argv[i]) {
      case '--reply': opts.reply = value(); break;
      case '--pieces': opts.pieces = Number(value()); break;
      case '--warmups': opts.warmups = Number(value()); break;
      case '--chromium': opts.chromium = value(); break;
      case '--screenshot': opts.screenshot = value(); break;
      case '-h': case '--help':
        process.stdout.write('usage: node run.mjs --reply FILE [--pieces N] [--warmups K] [--chromium PATH] [--screenshot PNG]\n');
        process.exit(0);
      default: fail(`unknown argument '${argv[i]}' (see --help)`);
    }
  }
  if (!opts.reply) fail('--reply FILE is required');
  if (!Number.isInteger(opts.pieces) || opts.pieces < 1) fail('--pieces must be a positive integer');
  if (!Number.isInteger(opts.warmups) || opts.warmups < 1) fail('--warmups must be a positive integer');
  return opts;
}

// Same definition as the C++ side: sorted ascending, v[min(n-1, floor(q*n))].
function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}
const ms = (v) => Math.round(v * 100) / 100;
const sortedCopy = (a) => Float64Array.from(a).sort();

async function importOrFail(name) {
  try {
    return await import(name);
  } catch (e) {
    fail(`cannot load the npm package '${name}' (${e.code || e.message}); run scripts/install-deps --bench, or npm ci in bench/peer-browser`);
  }
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  try {
    accessSync(opts.chromium, constants.X_OK);
  } catch {
    fail(`chromium not found or not executable at ${opts.chromium}; install it with scripts/install-deps --bench (Debian package 'chromium') or pass --chromium PATH`);
  }
  let reply;
  try {
    reply = readFileSync(opts.reply, 'utf8');
  } catch (e) {
    fail(`cannot read the reply ${opts.reply}: ${e.message}`);
  }

  const esbuild = await importOrFail('esbuild');
  const { chromium } = await importOrFail('playwright-core');

  // The page: the client bundle (minified, as an app ships it) and the stylesheets of
  // KaTeX and a highlight.js theme, all from local files. KaTeX's CSS stays in
  // node_modules so its relative font URLs resolve there.
  const work = mkdtempSync(join(tmpdir(), 'velmora-peer-'));
  const cleanup = () => rmSync(work, { recursive: true, force: true });
  let browser;
  try {
    const bundle = await esbuild.build({
      entryPoints: [join(here, 'page.mjs')],
      bundle: true,
      minify: true,
      format: 'iife',
      target: 'chrome120',
      write: false,
      logLevel: 'silent',
    });
    writeFileSync(join(work, 'bundle.js'), bundle.outputFiles[0].contents);
    const css = (p) => pathToFileURL(join(here, 'node_modules', p)).href;
    writeFileSync(join(work, 'index.html'), `<!doctype html>
<html><head><meta charset="utf-8"><title>peer</title>
<link rel="stylesheet" href="${css('katex/dist/katex.min.css')}">
<link rel="stylesheet" href="${css('highlight.js/styles/github.min.css')}">
<style>
  body { margin: 0; font: 15px/1.6 system-ui, sans-serif; color: #1f2328; background: #fff; }
  .chat { padding: 16px 24px; }
  .bubble { max-width: 100%; padding: 12px 16px; border-radius: 12px; background: #f6f8fa; overflow-wrap: anywhere; }
  .bubble pre { background: #fff; padding: 12px; border-radius: 8px; overflow-x: auto; font: 13px/1.45 monospace; }
  .bubble code { font-family: monospace; }
  .bubble table { border-collapse: collapse; margin: 8px 0; }
  .bubble th, .bubble td { border: 1px solid #d0d7de; padding: 4px 10px; }
  .bubble .katex-display { overflow-x: auto; overflow-y: hidden; }
</style></head>
<body><div class="chat"><div class="bubble" id="message"></div></div>
<script src="bundle.js"></script></body></html>
`);

    browser = await chromium.launch({
      executablePath: opts.chromium,
      headless: true,
      args: [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ],
    });
    const version = browser.version();
    process.stderr.write(`peer-browser: Chromium ${version}, ${reply.length} chars in ${opts.pieces} pieces\n`);
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    // Nothing may leave the machine: any http(s) request is refused and reported.
    let blocked = 0;
    await page.route(/^(https?|wss?):/, (route) => { blocked++; return route.abort(); });
    page.on('pageerror', (e) => process.stderr.write(`peer-browser: page error: ${e.message}\n`));
    page.on('requestfailed', (r) => {
      if (r.url().startsWith('file:')) process.stderr.write(`peer-browser: failed to load ${r.url()}\n`);
    });
    await page.goto(pathToFileURL(join(work, 'index.html')).href, { waitUntil: 'load' });
    if (!(await page.evaluate(() => typeof window.peerBench === 'function'))) throw new Error('the page bundle did not load');

    const started = Date.now();
    const result = await page.evaluate(([text, n, w]) => window.peerBench(text, n, w), [reply, opts.pieces, opts.warmups]);
    process.stderr.write(`peer-browser: ${opts.pieces} pieces in ${((Date.now() - started) / 1000).toFixed(1)} s; final message: `
      + `${result.finalHeight}px high, ${result.katexNodes} formulas, ${result.codeBlocks} code blocks `
      + `(${result.hljsSpans} highlight spans), ${result.tables} tables, ${result.fontsLoaded} web fonts loaded`
      + (blocked ? `; ${blocked} network requests blocked` : '') + '\n');

    const times = result.times;
    const all = sortedCopy(times);
    const quarters = [0, 1, 2, 3].map((k) => times.slice(Math.floor((k * times.length) / 4), Math.floor(((k + 1) * times.length) / 4)));
    const q = (a, p) => (a.length ? ms(quantile(sortedCopy(a), p)) : null);
    const stageNames = ['markdown', 'dom', 'layout'];
    process.stderr.write('peer-browser: p50 per quarter by stage: ' + stageNames.map((name, s) => {
      const a = result.stages[s];
      return name + ' ' + [0, 1, 2, 3].map((k) => q(a.slice(Math.floor((k * a.length) / 4), Math.floor(((k + 1) * a.length) / 4)), 0.5)).join('/');
    }).join(', ') + ' ms\n');
    const out = {
      pieces: opts.pieces,
      warmups: opts.warmups,
      p50: ms(quantile(all, 0.5)),
      p99: ms(quantile(all, 0.99)),
      max: ms(all[all.length - 1]),
      quarterP50: quarters.map((a) => q(a, 0.5)),
      quarterP99: quarters.map((a) => q(a, 0.99)),
      firstRenderMs: ms(result.firstRenderMs),
      // Where a piece's time goes: markdown-it with highlight.js and KaTeX, the innerHTML
      // swap, then style and layout.
      stageP50: {
        markdown: ms(quantile(sortedCopy(result.stages[0]), 0.5)),
        dom: ms(quantile(sortedCopy(result.stages[1]), 0.5)),
        layout: ms(quantile(sortedCopy(result.stages[2]), 0.5)),
      },
      browser: `Chromium ${version}`,
    };
    if (opts.screenshot) {
      // The top of the final message (the whole one is tens of thousands of pixels high).
      await page.screenshot({ path: opts.screenshot, fullPage: true, clip: { x: 0, y: 0, width: 800, height: 2400 } });
      process.stderr.write(`peer-browser: top of the final message saved to ${opts.screenshot}\n`);
    }
    await browser.close();
    browser = null;
    process.stdout.write(JSON.stringify(out) + '\n');
  } finally {
    if (browser) await browser.close().catch(() => {});
    cleanup();
  }
}

main().catch((e) => fail(e && e.stack ? e.stack : String(e)));
