import { useCallback, useId, useState, useSyncExternalStore } from 'react';
import { deleteSession, listSessions, type ConversationSummary } from '../../client/endpoints/conversations';
import { ActionMenu } from '../common/ActionMenu';
import { useConfirm } from '../common/ConfirmDialog';
import { Tooltip } from '../common/Tooltip';
import {
  CircleUser,
  MessageSquarePlus,
  PanelLeft,
  Plug,
  Plus,
  Search,
  SlidersHorizontal,
  Sparkles,
  Upload,
} from '../common/icons';
import { formatRecentTime } from './formats';
import { RecoverableErrorBlock } from './RecoverableErrorBlock';
import type { RecentsStore } from './recentsStore';
import { runIndicator } from './runIndicator';
import { SidebarSearch, type SearchOpen } from './SidebarSearch';
import { useRecents } from './useRecents';
import './sidebar.css';

export interface SidebarService {
  listSessions: () => Promise<ConversationSummary[]>;
  deleteSession: (threadId: string) => Promise<boolean>;
}

const defaultService: SidebarService = { listSessions: () => listSessions(), deleteSession };

export const DELETE_BODY =
  'This erases the conversation and everything Tavrin remembers from it. It can’t be undone.';

export interface SidebarProps {
  collapsed: boolean;
  onToggle: () => void;
  onNewChat: () => void;
  activeThreadId?: string | null;
  onSelectThread: (threadId: string) => void;
  recents: RecentsStore;
  runStates?: ReadonlyMap<string, string>;
  runStatesUnavailable?: boolean;
  authGeneration: number;
  rulesCount?: number;
  onOpenImport: () => void;
  onOpenProfile: () => void;
  /** The footer's "Profile" opens the standing rules too, once that dialog is there to open. */
  profileAvailable?: boolean;
  onOpenFeedback: () => void;
  onOpenConnectors: () => void;
  onOpenSettings: () => void;
  service?: SidebarService;
  /** Opens a conversation found by the search box at its matching message. */
  onOpenFound?: (found: SearchOpen) => void;
  /** Changes each time the search shortcut asks for the search box. */
  searchFocusRequest?: number;
  /** Asks for the search box while the sidebar is collapsed (the layout opens it first). */
  onSearch?: () => void;
  /** The announced keys of the shortcuts whose controls live here. */
  keys?: { newChat?: string; search?: string; toggle?: string; settings?: string };
}

interface NavButtonProps {
  label: string;
  tooltip: string;
  icon: React.ReactNode;
  collapsed: boolean;
  onClick: () => void;
  badge?: number;
  focusHome?: boolean;
  keyShortcut?: string;
}

function NavButton({
  label,
  tooltip,
  icon,
  collapsed,
  onClick,
  badge,
  focusHome,
  keyShortcut,
}: NavButtonProps) {
  const badgeId = useId();
  const showBadge = badge !== undefined && badge > 0;
  // The count sits beside the button rather than inside it, so the button's visible text is exactly
  // its name; the button is described by the count instead.
  return (
    <span className="nav-item">
      <Tooltip label={tooltip}>
        <button
          type="button"
          className={showBadge ? 'nav-button nav-button-badged' : 'nav-button'}
          aria-label={label}
          aria-describedby={showBadge ? badgeId : undefined}
          aria-keyshortcuts={keyShortcut}
          data-focus-home={focusHome ? 'secondary' : undefined}
          onClick={onClick}
        >
          <span className="nav-icon">{icon}</span>
          {collapsed ? null : <span className="nav-text">{label}</span>}
        </button>
      </Tooltip>
      {showBadge ? (
        <>
          <span className="nav-badge" role="img" aria-label={`${badge} suggested rules`}>
            {badge}
          </span>
          <span id={badgeId} className="visually-hidden">
            {`${badge} suggested rules`}
          </span>
        </>
      ) : null}
    </span>
  );
}

/** An icon button of the footer, named by its tooltip. */
function FooterButton({
  label,
  icon,
  onClick,
  keyShortcut,
}: {
  label: string;
  icon: React.ReactNode;
  onClick: () => void;
  keyShortcut?: string | undefined;
}) {
  return (
    <Tooltip label={label}>
      <button
        type="button"
        className="icon-button"
        aria-label={label}
        aria-keyshortcuts={keyShortcut}
        onClick={onClick}
      >
        {icon}
      </button>
    </Tooltip>
  );
}

function RecentEntry({
  entry,
  active,
  runState,
  deleting,
  onSelect,
  onDelete,
}: {
  entry: ConversationSummary;
  active: boolean;
  runState?: string;
  deleting: boolean;
  onSelect: () => void;
  onDelete: (title: string) => void;
}) {
  const [menuOpen, setMenuOpen] = useState(false);
  const title = entry.title || 'New chat';
  const indicator = runIndicator(runState);
  return (
    <li className={`recent${active ? ' active' : ''}${menuOpen ? ' menu-open' : ''}`}>
      <Tooltip label={title}>
        <button
          type="button"
          className="recent-button"
          aria-current={active ? 'true' : undefined}
          onClick={onSelect}
        >
          <span className="recent-title">{title}</span>
          {indicator ? (
            <Tooltip label={indicator.label}>
              <span
                className={`run-dot run-dot-${indicator.tone}${runState === 'running' ? ' pulse' : ''}`}
                role="img"
                aria-label={indicator.label}
                data-run-state={runState}
              />
            </Tooltip>
          ) : null}
          <span className="recent-time">{formatRecentTime(entry.updatedAt)}</span>
        </button>
      </Tooltip>
      <ActionMenu
        ariaLabel={`Actions for ${title}`}
        className="recent-menu"
        onOpenChange={setMenuOpen}
        items={[
          {
            label: 'Delete',
            shortcut: 'D',
            danger: true,
            disabled: deleting,
            onSelect: () => onDelete(title),
          },
        ]}
      />
    </li>
  );
}

export function Sidebar(props: SidebarProps) {
  const { collapsed, activeThreadId, runStates, runStatesUnavailable = false, rulesCount = 0 } = props;
  const service = props.service ?? defaultService;
  const confirm = useConfirm();
  const recentsVersion = useSyncExternalStore(props.recents.subscribe, props.recents.getVersion);
  const recents = useRecents(service.listSessions, [recentsVersion, props.authGeneration]);
  const [deletingThreadId, setDeletingThreadId] = useState<string | null>(null);
  const [searching, setSearching] = useState(false);
  const onSearchActive = useCallback((active: boolean) => setSearching(active), []);
  const keys = props.keys ?? {};

  const deleteEntry = async (threadId: string, title: string) => {
    if (deletingThreadId !== null) return;
    const yes = await confirm({
      title: `Delete “${title}”?`,
      body: DELETE_BODY,
      confirmLabel: 'Delete',
      danger: true,
    });
    if (!yes) return;
    setDeletingThreadId(threadId);
    if (threadId === activeThreadId) props.onNewChat();
    recents.removeLocal(threadId);
    try {
      await service.deleteSession(threadId);
    } catch {
      // A failed delete is not reported: the reload below brings the entry back if it still exists.
    }
    setDeletingThreadId(null);
    void recents.reload();
  };

  const toggleLabel = collapsed ? 'Open sidebar' : 'Close sidebar';
  const navId = useId();
  const { entries, loading, error } = recents;
  const profileLook = (
    <>
      <CircleUser size={18} aria-hidden="true" />
      {collapsed ? null : <span className="nav-text">Profile</span>}
    </>
  );

  return (
    <aside className={`sidebar${collapsed ? ' collapsed' : ''}`}>
      <div className="drag-strip" data-window-drag="" />
      <div className="sidebar-header">
        {collapsed ? null : (
          <div className="brand">
            <span className="brand-mark" aria-hidden="true">
              T
            </span>
            <span className="brand-name">Tavrin</span>
          </div>
        )}
        <Tooltip label={toggleLabel}>
          <button
            type="button"
            className="icon-button"
            aria-label={toggleLabel}
            aria-keyshortcuts={keys.toggle}
            aria-expanded={!collapsed}
            aria-controls={navId}
            onClick={props.onToggle}
          >
            <PanelLeft size={18} aria-hidden="true" />
          </button>
        </Tooltip>
      </div>
      {collapsed || !props.onOpenFound ? null : (
        <SidebarSearch
          onOpen={props.onOpenFound}
          focusRequest={props.searchFocusRequest}
          keyShortcut={keys.search}
          onActive={onSearchActive}
        />
      )}
      <nav className="sidebar-nav" id={navId}>
        <NavButton
          label="New chat"
          tooltip="New chat"
          icon={<Plus size={18} aria-hidden="true" />}
          collapsed={collapsed}
          onClick={props.onNewChat}
          focusHome
          keyShortcut={keys.newChat}
        />
        {collapsed && props.onSearch ? (
          <NavButton
            label="Search conversations"
            tooltip="Search conversations"
            icon={<Search size={18} aria-hidden="true" />}
            collapsed={collapsed}
            onClick={props.onSearch}
            keyShortcut={keys.search}
          />
        ) : null}
        <NavButton
          label="Import history"
          tooltip="Import your ChatGPT / Claude history"
          icon={<Upload size={18} aria-hidden="true" />}
          collapsed={collapsed}
          onClick={props.onOpenImport}
        />
        <NavButton
          label="Standing rules"
          tooltip="The standing rules Tavrin enforces for you"
          icon={<Sparkles size={18} aria-hidden="true" />}
          collapsed={collapsed}
          onClick={props.onOpenProfile}
          badge={rulesCount}
        />
      </nav>
      {collapsed ? (
        <div className="sidebar-fill" />
      ) : searching ? null : (
        <section className="recents" aria-label="Recents">
          <h2 className="section-label">Recents</h2>
          {runStatesUnavailable && !error ? (
            <p className="recents-note" role="status">
              Run status unavailable · showing cached Recents
            </p>
          ) : null}
          {error && entries.length > 0 ? (
            <p className="recents-note" role="status">
              Cached list · refresh unavailable{' '}
              <button type="button" className="link-button" onClick={() => void recents.reload()}>
                Retry
              </button>
            </p>
          ) : null}
          {loading ? (
            <p className="recents-empty">Loading…</p>
          ) : error && entries.length === 0 ? (
            <RecoverableErrorBlock error={error} onAction={() => void recents.reload()} compact />
          ) : entries.length === 0 ? (
            <p className="recents-empty" role="status">
              No saved conversations
            </p>
          ) : (
            <ul className="recents-list">
              {entries.map((entry) => (
                <RecentEntry
                  key={entry.threadId}
                  entry={entry}
                  active={entry.threadId === activeThreadId}
                  runState={runStates?.get(entry.threadId)}
                  deleting={deletingThreadId === entry.threadId}
                  onSelect={() => props.onSelectThread(entry.threadId)}
                  onDelete={(title) => void deleteEntry(entry.threadId, title)}
                />
              ))}
            </ul>
          )}
        </section>
      )}
      <footer className="sidebar-footer">
        <Tooltip label="Profile">
          {props.profileAvailable ? (
            <button
              type="button"
              className="nav-button footer-profile"
              aria-label="Profile"
              onClick={props.onOpenProfile}
            >
              {profileLook}
            </button>
          ) : (
            // Nothing to open yet: shown, but not offered as a control that does nothing.
            <span className="nav-button footer-profile inert-profile">{profileLook}</span>
          )}
        </Tooltip>
        <FooterButton
          label="Send feedback"
          icon={<MessageSquarePlus size={18} aria-hidden="true" />}
          onClick={props.onOpenFeedback}
        />
        <FooterButton
          label="Connectors"
          icon={<Plug size={18} aria-hidden="true" />}
          onClick={props.onOpenConnectors}
        />
        <FooterButton
          label="Settings"
          icon={<SlidersHorizontal size={18} aria-hidden="true" />}
          onClick={props.onOpenSettings}
          keyShortcut={keys.settings}
        />
      </footer>
    </aside>
  );
}
