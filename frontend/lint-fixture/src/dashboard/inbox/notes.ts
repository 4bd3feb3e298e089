import type { Plan } from './facts'; // planted: the other half, a type-only import

export const planOf = (value: string): Plan => (value === 'org' ? 'org' : 'free');
