// markdown-it plugin: $…$ (inline) and $$…$$ (display, inline or as a block of its own)
// rendered with KaTeX, the way Electron chat clients wire it. An unclosed delimiter
// (common mid-stream) stays plain text.
export default function texmath(md, katex) {
  const tex = (src, displayMode) => katex.renderToString(src, { displayMode, throwOnError: false });

  md.inline.ruler.after('escape', 'math_inline', (state, silent) => {
    const src = state.src;
    const start = state.pos;
    if (src.charCodeAt(start) !== 0x24 /* $ */) return false;
    const display = src.charCodeAt(start + 1) === 0x24;
    const open = display ? 2 : 1;
    let end = start + open;
    if (display) {
      end = src.indexOf('$$', end);
      if (end < 0 || end === start + 2) return false;
    } else {
      // Pandoc's rule: no space just inside the dollars, no digit right after the closing one.
      if (/\s/.test(src[end] || ' ')) return false;
      for (;;) {
        end = src.indexOf('$', end);
        if (end < 0) return false;
        if (src[end - 1] !== '\\') break;
        end++;
      }
      if (end === start + 1 || /\s/.test(src[end - 1]) || /\d/.test(src[end + 1] || '')) return false;
    }
    if (!silent) {
      const token = state.push(display ? 'math_display' : 'math_inline', 'math', 0);
      token.content = src.slice(start + open, end);
    }
    state.pos = end + open;
    return true;
  });

  md.block.ruler.before('fence', 'math_block', (state, startLine, endLine, silent) => {
    let pos = state.bMarks[startLine] + state.tShift[startLine];
    let max = state.eMarks[startLine];
    if (state.sCount[startLine] - state.blkIndent >= 4) return false;
    if (state.src.slice(pos, pos + 2) !== '$$') return false;
    let first = state.src.slice(pos + 2, max);
    let content;
    let line = startLine;
    if (first.trimEnd().endsWith('$$') && first.trim().length > 2) {
      content = first.trimEnd().slice(0, -2);
    } else {
      const lines = [first];
      for (;;) {
        line++;
        if (line >= endLine) return false; // not closed yet: leave it to the paragraph rule
        pos = state.bMarks[line] + state.tShift[line];
        max = state.eMarks[line];
        const text = state.src.slice(pos, max).trimEnd();
        if (text.endsWith('$$')) { lines.push(text.slice(0, -2)); break; }
        lines.push(text);
      }
      content = lines.join('\n');
    }
    if (silent) return true;
    const token = state.push('math_block', 'math', 0);
    token.block = true;
    token.content = content;
    token.map = [startLine, line + 1];
    state.line = line + 1;
    return true;
  }, { alt: ['paragraph', 'reference', 'blockquote', 'list'] });

  md.renderer.rules.math_inline = (tokens, idx) => tex(tokens[idx].content, false);
  md.renderer.rules.math_display = (tokens, idx) => tex(tokens[idx].content, true);
  md.renderer.rules.math_block = (tokens, idx) => tex(tokens[idx].content, true) + '\n';
}
