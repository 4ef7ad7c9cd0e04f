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
