// The icon of a Today item's kind.

import { Bot, CircleCheck, Clock, Lightbulb, MessageSquareQuote, PenLine, Square } from 'lucide-react';

import { Icon, type LucideIcon } from '../../shared/controls';

const ICONS: Record<string, LucideIcon> = {
  agent: Bot,
  task_done: CircleCheck,
  review: PenLine,
  comment: MessageSquareQuote,
  fact: Lightbulb,
  due: Clock,
};

export function TodayIcon({ kind }: { kind: string }) {
  return (
    <span className="today-icon">
      <Icon icon={ICONS[kind] ?? Square} size="sm" />
    </span>
  );
}
