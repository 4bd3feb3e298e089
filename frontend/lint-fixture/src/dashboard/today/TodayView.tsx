import { useEffect, useState } from 'react';

import { DecisionList } from '../portal/Decisions';
import { TABS } from '../shell/tabs';
import { todayTitle } from './today';

export function TodayView({ root, wide }: { root: string; wide: boolean }) {
  const [title, setTitle] = useState(todayTitle);
  if (wide) {
    const [, setWidth] = useState(0); // planted: a hook called conditionally
    setWidth(1);
  }
  useEffect(() => {
    setTitle(`${todayTitle} ${root}`);
  }, []); // planted: the effect misses `root`
  return <section title={title}><DecisionList count={TABS.length} /></section>;
}
