// The rendering worker: remote Markdown to the steps of its HTML
// (./remote_renderer.ts), away from the page's thread. It answers each
// { id, text } with { id, steps }, or { id, failed } when rendering threw.

import { remoteMarkdownSteps } from './remote_renderer';

const scope = self as unknown as {
  postMessage(value: unknown): void;
  addEventListener(type: 'message', listener: (event: MessageEvent<{ id: number; text: string }>) => void): void;
};

scope.addEventListener('message', (event) => {
  const { id, text } = event.data;
  try {
    scope.postMessage({ id, steps: remoteMarkdownSteps(text) });
  } catch (error) {
    scope.postMessage({ id, failed: String(error) });
  }
});
