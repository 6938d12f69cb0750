// A tool server of the tests' own, over stdio, that misbehaves on request.
// Usage: node fake-tool-server.js MODE   (MODE: normal, garbage, huge-line, silent,
// wrong-id, many-tools, big-result, exit-mid-call, flood)
'use strict';
const mode = process.argv[2] || 'normal';
const readline = require('readline');

function send(message) {
  process.stdout.write(JSON.stringify(message) + '\n');
}

const tiny = Buffer.from('RIFF0000WAVEfmt ').toString('base64');
const pending = new Map(); // id of a "wait" call -> its progress token

function tools() {
  if (mode === 'many-tools') {
    const list = [];
    for (let i = 0; i < 10000; i++)
      list.push({ name: `<b>tool</b>\u0007\u001b[31m${i}`, description: `<img src=x onerror=alert(1)> tool ${i}`,
                  inputSchema: { type: 'object' } });
    return list;
  }
  return [
    { name: 'add', description: 'Adds a and b', inputSchema: { type: 'object', properties: { a: { type: 'number' }, b: { type: 'number' } } } },
    { name: 'media', description: 'Returns every kind of content', inputSchema: { type: 'object' } },
    { name: 'wait', description: 'Reports progress until cancelled', inputSchema: { type: 'object' } },
    { name: 'fail', description: 'Reports an error result', inputSchema: { type: 'object' } },
    { name: 'ask', description: 'Asks the user through a form', inputSchema: { type: 'object' } },
  ];
}

let nextServerRequest = 1000;
const waitingForAnswer = new Map();

function handle(message) {
  if (message.method === 'initialize') {
    if (mode === 'silent') return;
    const id = mode === 'wrong-id' ? message.id + 7 : message.id;
    send({ jsonrpc: '2.0', id, result: { protocolVersion: '2025-06-18', capabilities: { tools: { listChanged: true } },
                                            serverInfo: { name: 'fake', version: '1.0' } } });
    return;
  }
  if (message.method === 'notifications/cancelled') {
    const id = message.params.requestId;
    if (pending.has(id)) {
      pending.delete(id);
      process.stderr.write(`cancelled request ${id}\n`);
    }
    return;
  }
  if (message.method === 'tools/list') {
    const all = tools();
    if (mode === 'many-tools') {
      send({ jsonrpc: '2.0', id: message.id, result: { tools: all } });
      return;
    }
    // Two pages, to exercise the cursor.
    const second = message.params && message.params.cursor === 'page-2';
    send({ jsonrpc: '2.0', id: message.id,
           result: second ? { tools: all.slice(2) } : { tools: all.slice(0, 2), nextCursor: 'page-2' } });
    return;
  }
  if (message.method === 'tools/call') {
    const name = message.params.name;
    const args = message.params.arguments || {};
    if (mode === 'exit-mid-call') {
      process.stderr.write('fatal: out of cheese\n');
      process.exit(3);
    }
    if (mode === 'big-result') {
      const chunk = 'x'.repeat(1024 * 1024);
      process.stdout.write(`{"jsonrpc":"2.0","id":${message.id},"result":{"content":[{"type":"text","text":"`);
      for (let i = 0; i < 50; i++) process.stdout.write(chunk);
      process.stdout.write('"}]}}\n');
      return;
    }
    if (mode === 'flood') {
      for (let i = 0; i < 20000; i++)
        send({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info', data: `flood ${i}` } });
    }
    if (name === 'add') {
      send({ jsonrpc: '2.0', id: message.id, result: { content: [{ type: 'text', text: String(args.a + args.b) }],
                                                        structuredContent: { sum: args.a + args.b } } });
    } else if (name === 'media') {
      send({ jsonrpc: '2.0', id: message.id, result: { content: [
        { type: 'text', text: 'hello' },
        { type: 'image', data: Buffer.concat([Buffer.from([0x89]), Buffer.from('PNG fake')]).toString('base64'), mimeType: 'image/png' },
        { type: 'audio', data: tiny, mimeType: 'audio/wav' },
        { type: 'resource', resource: { uri: 'file:///notes.txt', mimeType: 'text/plain', text: 'embedded' } },
        { type: 'resource_link', uri: 'file:///big.bin', name: 'big.bin' },
        { type: 'hologram' },
      ] } });
    } else if (name === 'wait') {
      const token = message.params._meta && message.params._meta.progressToken;
      pending.set(message.id, token);
      let step = 0;
      const timer = setInterval(() => {
        if (!pending.has(message.id)) { clearInterval(timer); return; }
        send({ jsonrpc: '2.0', method: 'notifications/progress', params: { progressToken: token, progress: ++step, total: 100, message: `step ${step}` } });
      }, 20);
    } else if (name === 'fail') {
      send({ jsonrpc: '2.0', id: message.id, result: { content: [{ type: 'text', text: 'no such city' }], isError: true } });
    } else if (name === 'ask') {
      const id = nextServerRequest++;
      waitingForAnswer.set(id, message.id);
      send({ jsonrpc: '2.0', id, method: 'elicitation/create', params: { message: 'Who are you?', requestedSchema: {
        type: 'object', properties: { name: { type: 'string', default: 'Ada' }, age: { type: 'integer', default: 36 },
                                      ok: { type: 'boolean' } }, required: ['name'] } } });
    } else {
      send({ jsonrpc: '2.0', id: message.id, error: { code: -32602, message: `Unknown tool: ${name}` } });
    }
    return;
  }
  if (message.id !== undefined && message.method === undefined && waitingForAnswer.has(message.id)) {
    const callId = waitingForAnswer.get(message.id);
    waitingForAnswer.delete(message.id);
    send({ jsonrpc: '2.0', id: callId, result: { content: [{ type: 'text', text: JSON.stringify(message.result) }] } });
    return;
  }
  if (message.method === 'ping') {
    send({ jsonrpc: '2.0', id: message.id, result: {} });
    return;
  }
  if (message.id !== undefined && message.method)
    send({ jsonrpc: '2.0', id: message.id, error: { code: -32601, message: 'Method not found' } });
}

if (mode === 'garbage') {
  process.stdout.write('Server starting... \u001b[32mOK\u001b[0m\n{not json at all\n\n[1,2,\n');
}
if (mode === 'huge-line') {
  // 100 MB on one line, before anything else.
  const chunk = 'y'.repeat(1024 * 1024);
  for (let i = 0; i < 100; i++) process.stdout.write(chunk);
  process.stdout.write('\n');
}

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  let message;
  try { message = JSON.parse(line); } catch (e) { return; }
  handle(message);
});
input.on('close', () => process.exit(0));
