export const resolveLink = (files: string[], link: string): string | null =>
  files.find((file) => file.endsWith(link)) ?? null;
