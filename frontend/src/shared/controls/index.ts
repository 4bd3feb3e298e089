// The program's one set of controls, drawn from the design tokens of
// shared/styles/tokens.css. Their looks (controls.css) come with the shared
// page sheet, shared/styles/page.css, that every page imports.

export { onActivateKey } from './activate';
export { Button, type ButtonProps, type ButtonVariant } from './Button';
export { Checkbox, Radio, type CheckboxProps, type RadioProps } from './Checkbox';
export { cx } from './cx';
export { Dialog, type DialogProps } from './Dialog';
export { NoticeHost } from './NoticeHost';
export { EmptyState, type EmptyStateProps } from './EmptyState';
export { LoadFailed, type LoadFailedProps } from './LoadFailed';
export { Icon, type IconProps, type IconSize, type LucideIcon } from './Icon';
export { Badge, Pill, type BadgeProps, type PillProps, type PillTone } from './Pill';
export { SegmentedSwitch, type SegmentedOption, type SegmentedSwitchProps } from './SegmentedSwitch';
export {
  Field,
  Select,
  TextArea,
  TextField,
  type FieldProps,
  type SelectProps,
  type TextAreaProps,
  type TextFieldProps,
} from './TextField';
