// A check box and a radio button in the theme's colours (the native ones
// are the toolkit's blue). `className` goes on the input, as on a native
// one; `label` is drawn beside it, and without it the input needs an
// `aria-label`.

import { Check } from 'lucide-react';
import type { ChangeEvent, InputHTMLAttributes, ReactNode, Ref } from 'react';

import { cx } from './cx';

interface ChoiceProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'onChange'> {
  label?: ReactNode;
  // A second line under the label.
  hint?: ReactNode;
  // The class of the label that holds the box and its text.
  wrapClassName?: string;
  onChange?: (checked: boolean, event: ChangeEvent<HTMLInputElement>) => void;
  ref?: Ref<HTMLInputElement>;
}

function Choice({
  kind,
  label,
  hint,
  wrapClassName,
  className,
  onChange,
  ...input
}: ChoiceProps & { kind: 'checkbox' | 'radio' }) {
  const box = (
    <span className={kind === 'checkbox' ? 'check-box' : 'radio-box'}>
      <input
        {...input}
        type={kind}
        className={className}
        onChange={onChange ? (event) => onChange(event.target.checked, event) : undefined}
      />
      {kind === 'checkbox' ? <Check aria-hidden="true" size={12} strokeWidth={3} /> : <span className="radio-dot" />}
    </span>
  );
  if (label === undefined && hint === undefined) return box;
  return (
    <label className={cx('choice', input.disabled && 'is-disabled', wrapClassName)}>
      {box}
      <span className="choice-text">
        {label}
        {hint ? <span className="choice-hint">{hint}</span> : null}
      </span>
    </label>
  );
}

export type CheckboxProps = ChoiceProps;

export function Checkbox(props: CheckboxProps) {
  return <Choice kind="checkbox" {...props} />;
}

export type RadioProps = ChoiceProps;

export function Radio(props: RadioProps) {
  return <Choice kind="radio" {...props} />;
}
