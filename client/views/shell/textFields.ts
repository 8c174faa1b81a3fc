/** Whether an event target is a place where the user types (the platform's menu stays there). */
export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement) return true;
  if (!(target instanceof HTMLInputElement)) return false;
  return !["button", "checkbox", "radio", "file", "range", "color", "submit", "reset", "image", "hidden"].includes(target.type);
}
