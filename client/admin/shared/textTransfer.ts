// Clipboard writes and text downloads for secrets the user must keep.

import { offerDownload } from "./offerDownload";

export const COPY_BLOCKED = "Your device blocked copying. Select and save the words manually.";

/** The clipboard when the platform offers it; otherwise a hidden text area and the copy command. */
export async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    await navigator.clipboard.writeText(text);
    return;
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.append(area);
  area.select();
  const copied = document.execCommand("copy");
  area.remove();
  if (!copied) throw new Error(COPY_BLOCKED);
}

/** Offers the text as a UTF-8 plain-text download; the object address is released on the next turn. */
export function downloadText(fileName: string, text: string): void {
  offerDownload(fileName, new Blob([text], { type: "text/plain;charset=utf-8" }), "next-turn");
}
