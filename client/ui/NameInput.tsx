import { useEffect, useId, useRef, type InputHTMLAttributes } from "react";
import { nameProblem } from "./names";

export type NameInputProps = Omit<InputHTMLAttributes<HTMLInputElement>, "value"> & { value: string };

/**
 * The field of a name this client creates. A name with a control or invisible character
 * shows the reason under the field and cannot be submitted (the form's own validation
 * refuses it, as it refuses a name that is too short).
 */
export function NameInput(props: Readonly<NameInputProps>) {
  const input = useRef<HTMLInputElement>(null);
  const errorId = useId();
  const problem = nameProblem(props.value);
  useEffect(() => {
    input.current?.setCustomValidity(problem ?? "");
  }, [problem]);
  return (
    <>
      <input ref={input} {...props} aria-invalid={problem ? true : undefined} aria-describedby={problem ? errorId : props["aria-describedby"]} />
      {problem && (
        <span id={errorId} className="field-error" role="alert">
          {problem}
        </span>
      )}
    </>
  );
}
