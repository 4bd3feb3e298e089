// Slash commands offered in an agent's terminal tab: Claude Code's own, the
// user's custom commands and skills, and the working folder's commands,
// sorted by name.
//
//   list_slash_commands { cwd } -> SlashCommandInfo[]

import { invokeCommand } from '../ipc';

export interface SlashCommandInfo {
  name: string;
  description: string;
}

export const listSlashCommands = (cwd?: string | null) =>
  invokeCommand<SlashCommandInfo[]>('list_slash_commands', { cwd: cwd ?? null });
