// The camera scan of the QR sign-in panel: the platform's barcode detector where
// there is one, else the QR decoder fetched on first use. One off-screen canvas is
// reused for the frames; the scan runs at most once per display frame and stops
// at the first decoded text.

import type { LazyPieces } from "../lazyPieces";

export const QR_PANEL_TEXTS = {
  starting: "Starting camera…",
  noCamera: "Camera QR scanning is unavailable here. Paste the QR contents below instead.",
  pointCamera: "Point this device at the QR code shown in Settings on a trusted device.",
  captured: "QR code captured. Create a passphrase for this device, then continue.",
  cameraFailed: "Camera access was unavailable. Paste the QR contents below instead.",
} as const;

type Decode = (video: HTMLVideoElement) => Promise<string | null>;

interface BarcodeDetectorLike {
  detect(source: CanvasImageSource): Promise<Array<{ rawValue: string }>>;
}
type BarcodeDetectorClass = new (options: { formats: string[] }) => BarcodeDetectorLike;

export function cameraAvailable(): boolean {
  return typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function";
}

async function createDecoder(loadQrDecoder: LazyPieces["loadQrDecoder"]): Promise<Decode> {
  const Detector = (globalThis as { BarcodeDetector?: BarcodeDetectorClass }).BarcodeDetector;
  if (Detector) {
    const detector = new Detector({ formats: ["qr_code"] });
    return async (video) => (await detector.detect(video))[0]?.rawValue ?? null;
  }
  const jsQR = await loadQrDecoder();
  const canvas = document.createElement("canvas");
  const context = canvas.getContext("2d", { willReadFrequently: true });
  return async (video) => {
    const { videoWidth: width, videoHeight: height } = video;
    if (!context || width === 0 || height === 0) return null;
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    context.drawImage(video, 0, 0, width, height);
    const pixels = context.getImageData(0, 0, width, height);
    return jsQR(pixels.data, width, height)?.data ?? null;
  };
}

export interface QrScan {
  stop(): void;
}

/** Starts the camera in `video` and reports the status lines and the first decoded text. */
export function startQrScan(
  video: HTMLVideoElement,
  loadQrDecoder: LazyPieces["loadQrDecoder"],
  onStatus: (status: string) => void,
  onText: (text: string) => void,
): QrScan {
  let stopped = false;
  let stream: MediaStream | null = null;
  let frame = 0;
  const stopCamera = () => {
    stream?.getTracks().forEach((track) => track.stop());
    stream = null;
    video.srcObject = null;
  };
  const stop = () => {
    stopped = true;
    cancelAnimationFrame(frame);
    stopCamera();
  };

  void (async () => {
    let decode: Decode;
    try {
      decode = await createDecoder(loadQrDecoder);
      const media = await navigator.mediaDevices.getUserMedia({ video: { facingMode: "environment" }, audio: false });
      if (stopped) {
        media.getTracks().forEach((track) => track.stop());
        return;
      }
      stream = media;
      video.srcObject = media;
      await video.play().catch(() => undefined);
      onStatus(QR_PANEL_TEXTS.pointCamera);
    } catch {
      if (!stopped) onStatus(QR_PANEL_TEXTS.cameraFailed);
      return;
    }
    const scan = async () => {
      if (stopped) return;
      let text: string | null = null;
      try {
        text = await decode(video);
      } catch {
        text = null;
      }
      if (stopped) return;
      if (text) {
        onText(text);
        onStatus(QR_PANEL_TEXTS.captured);
        stop();
        return;
      }
      frame = requestAnimationFrame(() => void scan());
    };
    frame = requestAnimationFrame(() => void scan());
  })();
  return { stop };
}
