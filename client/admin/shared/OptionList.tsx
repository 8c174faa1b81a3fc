/** The options of a select, each a value and the label shown for it. */
export function OptionList({ options }: Readonly<{ options: ReadonlyArray<readonly [string | number, string]> }>) {
  return (
    <>
      {options.map(([value, label]) => (
        <option key={value} value={value}>
          {label}
        </option>
      ))}
    </>
  );
}
