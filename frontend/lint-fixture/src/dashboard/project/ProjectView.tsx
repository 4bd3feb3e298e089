import { useEvents } from '../App'; // planted: a feature imports the page, which imports it back

export function ProjectView() {
  useEvents();
  return <div />;
}
