// Text entry: `TextField` (one line), `TextArea` and `Select`, each drawn
// in the theme; with a `label` each is wrapped in a `Field` that puts the
// label above it and a hint or an error below. Extra props go to the
// input element itself.

import {
  useId,
  type InputHTMLAttributes,
  type ReactNode,
  type Ref,
  type SelectHTMLAttributes,
  type TextareaHTMLAttributes,
} from 'react';

import { cx } from './cx';

export interface FieldProps {
  label: ReactNode;
  // Shown after the label, quieter ("optional", "required").
  note?: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  htmlFor: string;
  className?: string;
  children: ReactNode;
}

// A label above one control, with a hint or an error under it.
export function Field({ label, note, hint, error, htmlFor, className, children }: FieldProps) {
  return (
    <div className={cx('field', className)}>
      <label className="field-label" htmlFor={htmlFor}>
        {label}
        {note ? <span className="field-note"> {note}</span> : null}
      </label>
      {children}
      {error ? (
        <span className="field-error" role="alert">
          {error}
        </span>
      ) : hint ? (
        <span className="field-hint">{hint}</span>
      ) : null}
    </div>
  );
}

interface Labelled {
  label?: ReactNode;
  note?: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  fieldClassName?: string;
}

function labelled(id: string, props: Labelled, control: ReactNode) {
  if (props.label === undefined) return control;
  return (
    <Field
      label={props.label}
      note={props.note}
      hint={props.hint}
      error={props.error}
      htmlFor={id}
      className={props.fieldClassName}
    >
      {control}
    </Field>
  );
}

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement>, Labelled {
  ref?: Ref<HTMLInputElement>;
}

export function TextField({
  label,
  note,
  hint,
  error,
  fieldClassName,
  className,
  id,
  type = 'text',
  ...input
}: TextFieldProps) {
  const own = useId();
  const fieldId = id ?? own;
  return labelled(
    fieldId,
    { label, note, hint, error, fieldClassName },
    <input
      {...input}
      id={fieldId}
      type={type}
      className={cx('input', className)}
      aria-invalid={error ? true : undefined}
    />,
  );
}

export interface TextAreaProps extends TextareaHTMLAttributes<HTMLTextAreaElement>, Labelled {
  ref?: Ref<HTMLTextAreaElement>;
}

export function TextArea({ label, note, hint, error, fieldClassName, className, id, ...area }: TextAreaProps) {
  const own = useId();
  const fieldId = id ?? own;
  return labelled(
    fieldId,
    { label, note, hint, error, fieldClassName },
    <textarea
      {...area}
      id={fieldId}
      className={cx('input', 'textarea', className)}
      aria-invalid={error ? true : undefined}
    />,
  );
}

export interface SelectProps extends SelectHTMLAttributes<HTMLSelectElement>, Labelled {
  ref?: Ref<HTMLSelectElement>;
}

export function Select({ label, note, hint, error, fieldClassName, className, id, children, ...select }: SelectProps) {
  const own = useId();
  const fieldId = id ?? own;
  return labelled(
    fieldId,
    { label, note, hint, error, fieldClassName },
    <select {...select} id={fieldId} className={cx('input', 'select', className)}>
      {children}
    </select>,
  );
}
