// The SDK's frame-encryption worker, built by Vite as a file of its own and served
// from our origin (the desktop policy admits workers from 'self' only).
import E2EEWorker from "livekit-client/e2ee-worker?worker";

export function createE2EEWorker(): Worker {
  return new E2EEWorker();
}
