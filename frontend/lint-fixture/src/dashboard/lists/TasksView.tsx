import { resolveLink } from '../project/links'; // planted: a feature imports another feature

export function TasksView({ files }: { files: string[] }) {
  return <p>{resolveLink(files, 'a.md')}</p>;
}
