import { planOf } from './notes'; // planted: one half of a circle

export type Plan = 'org' | 'free';
export const factPlan = (): Plan => planOf('org');
