// Service worker of the end-to-end test extension. The test driver calls
// these functions through the DevTools protocol (Runtime.evaluate); each
// returns a plain object that travels back by value.
'use strict';

// No answer within this time counts as "the host did not answer" (the host's
// own watchdog ends a stuck print command after 12 s).
const ANSWER_TIMEOUT_MS = 20000;
// How long the port stays open after the last answer, to catch a host that
// writes more than one response per request.
const EXTRA_MESSAGE_WAIT_MS = 150;

function lastErrorText() {
  const err = chrome.runtime.lastError;
  return err ? err.message : null;
}

// Sends `requests` in order on one connectNative port, each only after the
// previous one was answered, then disconnects. Every answer is kept with its
// round-trip time (performance.now()).
async function runPortSession(hostName, requests) {
  const out = {
    answers: [], rtt_ms: [], extra_messages: [], error: null,
    start_wall_ms: Date.now(), disconnect_wall_ms: null, disconnected_by_host: false,
  };
  const port = chrome.runtime.connectNative(hostName);
  let waiting = null;  // {resolve, reject} of the request in flight
  let closedText = null;
  port.onMessage.addListener((message) => {
    if (waiting) {
      const w = waiting;
      waiting = null;
      w.resolve(message);
    } else {
      out.extra_messages.push(message);
    }
  });
  port.onDisconnect.addListener(() => {
    closedText = lastErrorText() || 'the port was closed';
    out.disconnected_by_host = true;
    if (waiting) {
      const w = waiting;
      waiting = null;
      w.reject(new Error(closedText));
    }
  });

  for (const request of requests) {
    if (closedText !== null) {
      out.error = closedText;
      break;
    }
    const t0 = performance.now();
    let timer = null;
    try {
      const answer = await new Promise((resolve, reject) => {
        waiting = { resolve, reject };
        timer = setTimeout(() => {
          waiting = null;
          reject(new Error(`no answer within ${ANSWER_TIMEOUT_MS} ms`));
        }, ANSWER_TIMEOUT_MS);
        port.postMessage(request);
      });
      out.rtt_ms.push(performance.now() - t0);
      out.answers.push(answer);
    } catch (e) {
      out.error = `request ${out.answers.length + 1} (${request.type}): ${e.message}`;
      break;
    } finally {
      clearTimeout(timer);
    }
  }

  await new Promise((resolve) => setTimeout(resolve, EXTRA_MESSAGE_WAIT_MS));
  out.disconnect_wall_ms = Date.now();
  if (closedText === null) port.disconnect();
  return out;
}

// One chrome.runtime.sendNativeMessage: the browser starts a host process
// for this message alone and takes its first answer.
function sendOnce(hostName, message) {
  return new Promise((resolve) => {
    const startWallMs = Date.now();
    const t0 = performance.now();
    chrome.runtime.sendNativeMessage(hostName, message, (answer) => {
      const error = lastErrorText();
      resolve({
        answer: error === null ? answer : null,
        error,
        rtt_ms: performance.now() - t0,
        start_wall_ms: startWallMs,
      });
    });
  });
}

globalThis.runPortSession = runPortSession;
globalThis.sendOnce = sendOnce;
