import { handleParts, shownName } from "./names";

/**
 * A name someone else chose (a person, Den, room, group or bot): isolated from the text
 * around it, so its direction cannot reorder its neighbours, and without the characters that
 * hide or reorder.
 */
export function Name({ text }: Readonly<{ text: string }>) {
  return <bdi>{shownName(text)}</bdi>;
}

/** A handle: the isolated name, then "#" and its number. */
export function Handle({ name, discriminator }: Readonly<{ name: string; discriminator?: string }>) {
  return (
    <>
      <Name text={name} />
      {discriminator !== undefined && `#${shownName(discriminator)}`}
    </>
  );
}

/** A handle the service sent as one text, "name#0042". */
export function HandleText({ handle }: Readonly<{ handle: string }>) {
  const { name, discriminator } = handleParts(handle);
  return <Handle name={name} discriminator={discriminator} />;
}
