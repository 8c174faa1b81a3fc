// Putting text the user must keep outside the app: a file download or the clipboard. The
// recovery bundle's save road, the Den Recovery Secret and the Den file exports all come here.

export const COPY_BLOCKED = "Your device blocked copying. Select and save the words manually.";

/**
 * Offers a blob as a file download through a temporary link. The object address is
 * released right after the click, or on the next turn of the event loop when asked.
 */
export function offerDownload(fileName: string, blob: Blob, release: "at-once" | "next-turn"): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.style.display = "none";
  document.body.append(link);
  link.click();
  link.remove();
  if (release === "at-once") URL.revokeObjectURL(url);
  else setTimeout(() => URL.revokeObjectURL(url), 0);
}

/** Offers the text as a UTF-8 plain-text download; the object address is released on the next turn. */
export function downloadText(fileName: string, text: string): void {
  offerDownload(fileName, new Blob([text], { type: "text/plain;charset=utf-8" }), "next-turn");
}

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
