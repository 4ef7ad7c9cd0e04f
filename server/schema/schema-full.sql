-- The database of vesklar-server, as an ordered list of migrations. Each starts at its marker line;
-- an applied migration is never edited: changes come as new migrations at the end.

-- migration: 0001_accounts
CREATE TABLE users (
  id bigserial PRIMARY KEY,
  username text NOT NULL,
  email text NOT NULL,
  display_name text,
  password_hash text,
  is_system_admin boolean NOT NULL DEFAULT false,
  permissions text[] NOT NULL DEFAULT '{}',
  onboarding_pending boolean NOT NULL DEFAULT true,
  email_verified boolean NOT NULL DEFAULT false,
  suspended boolean NOT NULL DEFAULT false,
  lang text,
  -- Raised whenever the password changes or the account is secured again: older tokens stop working.
  token_version integer NOT NULL DEFAULT 0,
  -- On a local server: the cloud account this user mirrors, and until when it may sign in offline.
  cloud_user_id bigint UNIQUE,
  offline_until timestamptz,
  avatar bytea,
  avatar_type text,
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE UNIQUE INDEX users_username_key ON users (lower(username));
CREATE UNIQUE INDEX users_email_key ON users (lower(email));

CREATE TABLE preferences (
  user_id bigint PRIMARY KEY REFERENCES users (id) ON DELETE CASCADE,
  -- Kept exactly as the client sent it: the client owns the record's shape.
  record text NOT NULL,
  updated_at timestamptz NOT NULL DEFAULT now()
);

-- One-use links sent by mail (password reset, email confirmation); only their hash is stored.
CREATE TABLE email_tokens (
  token_hash text PRIMARY KEY,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  purpose text NOT NULL CHECK (purpose IN ('reset', 'verify')),
  expires_at timestamptz NOT NULL,
  used_at timestamptz
);

-- Desktop sign-in through the browser: the browser approves a state, the desktop claims it with the
-- verifier whose SHA-256 is that state.
CREATE TABLE desktop_links (
  state text PRIMARY KEY,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  expires_at timestamptz NOT NULL
);

-- Failed attempts per key (account or address) in a sliding window, shared by every instance.
CREATE TABLE rate_limits (
  key text PRIMARY KEY,
  window_start timestamptz NOT NULL,
  attempts integer NOT NULL
);

CREATE TABLE server_secrets (
  name text PRIMARY KEY,
  value text NOT NULL
);

-- Every instance listening on this channel delivers the event to its stream clients.
CREATE FUNCTION vesklar_notify(target_user bigint, kind text, payload jsonb) RETURNS void
LANGUAGE sql AS $$
  SELECT pg_notify('vesklar_events',
                   json_build_object('userId', target_user, 'kind', kind, 'payload', payload)::text)
$$;

-- migration: 0002_onboarding
-- The answers of the welcome assistant, kept as the client sent them.
ALTER TABLE users ADD COLUMN onboarding_answers text;

-- migration: 0003_collections_games
-- Collections and the game records they hold. The move tree of a game, the position index, import
-- logs and collection tools come in the migrations after this one.
CREATE TABLE collections (
  id bigserial PRIMARY KEY,
  sync_id uuid NOT NULL UNIQUE DEFAULT gen_random_uuid(),
  owner_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  name text NOT NULL,
  short_name text CHECK (char_length(short_name) <= 20),
  description text,
  -- Defined uses: reference, repertoire_white, repertoire_black, my_games, model, training,
  -- calculation, tactics, strategy, endgames, lesson.
  uses text[] NOT NULL DEFAULT '{}',
  is_starred boolean NOT NULL DEFAULT false,
  is_training_enabled boolean NOT NULL DEFAULT true,
  allow_external_duplicates boolean NOT NULL DEFAULT false,
  sort_by text,
  sort_dir text CHECK (sort_dir IN ('asc', 'desc')),
  model_collection_id bigint REFERENCES collections (id) ON DELETE SET NULL,
  -- Set on a user's yearly History collection, which keeps earlier versions of games.
  history_year integer,
  image_path text,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX collections_owner ON collections (owner_id);
CREATE UNIQUE INDEX collections_history_year ON collections (owner_id, history_year)
  WHERE history_year IS NOT NULL;

-- Who may read or change a collection besides its owner (the owner is always admin).
CREATE TABLE collection_access (
  collection_id bigint NOT NULL REFERENCES collections (id) ON DELETE CASCADE,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  role text NOT NULL CHECK (role IN ('reader', 'editor', 'admin')),
  PRIMARY KEY (collection_id, user_id)
);
CREATE INDEX collection_access_user ON collection_access (user_id);

-- Each user's own view of a collection: active zone or Library, and uses that override the defined ones.
CREATE TABLE collection_user_state (
  collection_id bigint NOT NULL REFERENCES collections (id) ON DELETE CASCADE,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  is_active boolean NOT NULL DEFAULT true,
  my_uses text[] NOT NULL DEFAULT '{}',
  PRIMARY KEY (collection_id, user_id)
);

CREATE TABLE games (
  id bigserial PRIMARY KEY,
  sync_id uuid NOT NULL UNIQUE DEFAULT gen_random_uuid(),
  collection_id bigint NOT NULL REFERENCES collections (id) ON DELETE CASCADE,
  white text NOT NULL DEFAULT '?',
  black text NOT NULL DEFAULT '?',
  white_elo integer,
  black_elo integer,
  white_fide_id text,
  black_fide_id text,
  event text,
  site text,
  round text,
  game_date text,             -- YYYY.MM.DD with ?? for unknown parts
  result text NOT NULL DEFAULT '*' CHECK (result IN ('1-0', '0-1', '1/2-1/2', '*', '')),
  eco text,
  opening text,
  variation text,
  annotator text,
  time_control text,
  game_type text CHECK (game_type IN ('classical', 'rapid', 'blitz', 'bullet', 'correspondence')),
  -- Tags of the PGN header that have no column of their own, in their order.
  extra_headers jsonb NOT NULL DEFAULT '[]',
  starting_fen text,          -- null for the standard start
  starting_comment text,
  move_count integer NOT NULL DEFAULT 0,
  variant_move_count integer NOT NULL DEFAULT 0,
  has_comments boolean NOT NULL DEFAULT false,
  -- Identity of the game's content (headers that matter and the moves), for duplicate detection.
  content_hash text,
  source_file text,
  imported_at timestamptz,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now(),
  deleted_at timestamptz      -- in the recycle bin when set
);
CREATE INDEX games_collection ON games (collection_id, id);
CREATE INDEX games_content_hash ON games (collection_id, content_hash);

-- migration: 0007_accounts_identities
-- Google and Apple accounts linked to a user: the provider's stable subject identifies the person,
-- whatever the address the provider reports later.
CREATE TABLE user_identities (
  provider text NOT NULL CHECK (provider IN ('google', 'apple')),
  subject text NOT NULL,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  email text,
  linked_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (provider, subject),
  UNIQUE (user_id, provider)
);

-- Nonces handed to the sign-in page; each is good for one identity token, for a short while.
CREATE TABLE oauth_nonces (
  nonce text PRIMARY KEY,
  expires_at timestamptz NOT NULL
);
