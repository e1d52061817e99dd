function folder = demo_folder()
%DEMO_FOLDER  The folder the examples write their pictures to, created if missing.
%   TVPROX_DEMO_DIR when set; otherwise build/demo of the project when the
%   examples run from a checkout (make demo), and tvprox-demo in the current
%   folder when they run from elsewhere (the installed package's doc/examples).
%   run() of an installed example changes to the example's own folder, the
%   package's install folder: the pictures then go to tvprox-demo in the
%   temporary folder (tempdir), never into the package.
folder = getenv('TVPROX_DEMO_DIR');
if isempty(folder)
  here = fileparts(mfilename('fullpath'));
  root = fileparts(here);
  if exist(fullfile(root, 'sources.txt'), 'file')
    folder = fullfile(root, 'build', 'demo');
  elseif strcmp(canonical(pwd), canonical(here))
    folder = fullfile(tempdir, 'tvprox-demo');
  else
    folder = fullfile(pwd, 'tvprox-demo');
  end
end
if ~exist(folder, 'dir'), mkdir(folder); end
end

function p = canonical(p)
% The folder's name with links resolved, where the host can say.
if exist('canonicalize_file_name', 'builtin') || exist('canonicalize_file_name', 'file')
  p = canonicalize_file_name(p);
end
end
