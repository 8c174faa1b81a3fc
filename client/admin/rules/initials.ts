/** Stands in for a missing Den logo or member avatar: up to two initials, "D" when the name gives none. */
export function initialsOf(name: string): string {
  const words = name.trim().split(/\s+/).filter((word) => word !== "");
  const initials = words
    .slice(0, 2)
    .map((word) => Array.from(word)[0] ?? "")
    .join("")
    .toUpperCase();
  return initials === "" ? "D" : initials;
}
