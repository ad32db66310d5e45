// The push frames of bench/push_dispatch_bench (its --print-frames output:
// the QUOTE frame on the first line, the ORDERS frame on the second) cut by
// the same "length|message" rule, each message read with JSON.parse and every
// field of every record walked, the way a client on Node.js reads the stream.
// Prints one line per kind: "<kind>_msgs_per_s <median of 5 runs>".
//
//   push_dispatch_bench --print-frames > frames.txt
//   node push_dispatch.js frames.txt
"use strict";
const fs = require("fs");

const [quoteFrame, ordersFrame] = fs.readFileSync(process.argv[2] || 0, "utf8").split("\n");
if (!quoteFrame || !ordersFrame) {
  console.error("push_dispatch: expected the QUOTE and the ORDERS frame, one a line");
  process.exit(2);
}

// The messages of one frame: each part is its length in characters, a bar
// and the message itself.
function cut(frame) {
  const messages = [];
  let pos = 0;
  while (pos < frame.length) {
    const bar = frame.indexOf("|", pos);
    if (bar < 0) break;
    const length = Number(frame.slice(pos, bar));
    messages.push(frame.substr(bar + 1, length));
    pos = bar + 1 + length;
  }
  return messages;
}

// Touches every value below `value`, so no field is left unread.
function walk(value) {
  if (value === null || typeof value !== "object") return value === undefined ? 0 : 1;
  let n = 0;
  if (Array.isArray(value)) {
    for (const item of value) n += walk(item);
  } else {
    for (const key in value) n += walk(value[key]);
  }
  return n;
}

function dispatchFrame(frame) {
  let fields = 0;
  const messages = cut(frame);
  for (const text of messages) {
    const message = JSON.parse(text);
    if (typeof message.type !== "string") throw new Error("message without a type");
    for (const record of message.body) fields += walk(record);
  }
  return { messages: messages.length, fields };
}

function msgsPerSecond(frame) {
  const runs = [];
  let sink = 0;
  for (let run = 0; run < 5; ++run) {
    let messages = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0n;
    while (elapsed < 300000000n) {
      for (let i = 0; i < 50; ++i) {
        const r = dispatchFrame(frame);
        messages += r.messages;
        sink += r.fields;
      }
      elapsed = process.hrtime.bigint() - start;
    }
    runs.push(messages / (Number(elapsed) / 1e9));
  }
  if (sink === 0) throw new Error("nothing was read");
  runs.sort((a, b) => a - b);
  return Math.round(runs[2]);
}

for (const frame of [quoteFrame, ordersFrame]) {
  if (dispatchFrame(frame).messages === 0) {
    console.error("push_dispatch: a frame held no messages");
    process.exit(2);
  }
}
console.log(`quote_msgs_per_s ${msgsPerSecond(quoteFrame)}`);
console.log(`orders_msgs_per_s ${msgsPerSecond(ordersFrame)}`);
