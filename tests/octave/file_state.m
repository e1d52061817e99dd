function s = file_state(name)
  % A file's bytes and modification time, to tell later whether it changed;
  % [] when it does not exist.
  d = dir(name);
  if isempty(d)
    s = [];
    return;
  end
  fid = fopen(name, 'r');
  bytes = fread(fid, Inf, 'uint8=>uint8');
  fclose(fid);
  s = struct('bytes', bytes, 'datenum', d.datenum);
end
