// The native bridge's own script world: the only place that holds the native channel and the
// token. Only a call's JSON text, a string, goes on to the native side, which parses it with its
// depth bounded; nothing the page makes (a value nested too deep for the engine to copy, a
// frame's script) reaches the channel itself.

import { CALL_EVENT, REPLY_EVENT, splitDetail } from './protocol';

/** What the channel is sent: the token that ties the message to this injection, and the call. */
export interface ChannelMessage {
  token: string;
  call: string;
}

export type ChannelPost = (message: ChannelMessage) => Promise<unknown>;

/** Posts every call handed over on `doc` and hands its reply back there. */
export function relayCalls(doc: Document, post: ChannelPost, token: string): void {
  const answer = (id: string, text: string | undefined) =>
    doc.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: typeof text === 'string' ? `${id} ${text}` : id }));
  doc.addEventListener(CALL_EVENT, (event) => {
    const call = splitDetail((event as CustomEvent).detail);
    if (!call || call.text === undefined) return;
    let sent: Promise<unknown>;
    try {
      sent = post({ token, call: call.text });
    } catch {
      answer(call.id, undefined);
      return;
    }
    // The native side's reply is the message text of a rejection; anything else is the engine's.
    sent.then(
      () => answer(call.id, undefined),
      (error: unknown) => answer(call.id, error instanceof Error ? error.message : undefined),
    );
  });
}

interface MessageChannel {
  postMessage(message: unknown): Promise<unknown>;
}

/** Connects the bridge's world of `scope` to its channel, if the host gave it one. */
export function installBridgeWorld(scope: Window, token: string): void {
  const handlers = (scope as unknown as { webkit?: { messageHandlers?: Record<string, MessageChannel | undefined> } }).webkit?.messageHandlers;
  const channel = handlers?.lectern;
  if (!channel) return;
  relayCalls(scope.document, channel.postMessage.bind(channel), token);
}
