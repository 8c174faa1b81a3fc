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
